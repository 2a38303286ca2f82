#pragma once
// The demo base: a fictional workshop with three example work orders.

namespace app {
class Storage;
}

namespace app::telm {

// Fills a store that holds no order with the demo workshop's contacts and three
// work orders; a store holding any order is left exactly as it is.
void seed_demo(Storage& storage);

}  // namespace app::telm
