// An employee's PC on the workshop's network, invited by the owner: the
// workplace accepts the invitation once, keeps the device key in its
// connection file and goes on working with it after the main PC restarts.
#include "tests/net/workplace_support.h"

#include "app/core/errors.h"
#include "app/net/net_config.h"
#include "app/net/store_ref.h"
#include "app/net/wire_types.h"

namespace {

using app::Json;
using app::Storage;
using app::net::invoke;
using app::net::RemoteStorage;

TEST_F(WorkplaceTest, ALanDeviceKeepsWorkingWithItsKeyAfterARestartOfTheMainPc) {
    accounts();
    const Json made = hub->invite(employee_id, true);
    Json settings = cfg();
    settings["key"] = made.at("key");
    settings["grant"] = made.at("grant");
    app::net::accept_invitation(settings);
    const QString grant = QString::fromStdString(made.at("grant").get<std::string>());
    EXPECT_EQ(settings.at("key"), hub->_lan_key(grant).toStdString());
    ASSERT_EQ(app::net::load_config(), settings);

    restart_hub(t.file());
    auto w = RemoteStorage::connect(*app::net::load_config());
    login(*w, employee_id);
    const auto accounts_seen = invoke<&Storage::users>(*w, true);
    ASSERT_EQ(accounts_seen.size(), 1u);
    EXPECT_EQ(accounts_seen.front().id, employee_id);
    app::Order order = new_order();
    const long long id = invoke<&Storage::save_order>(*w, order, std::nullopt, std::nullopt);
    EXPECT_EQ(hub->st->load_order(id).client, order.client);
    try {
        invoke<&Storage::owner_user>(*w);
        ADD_FAILURE() << "the owner's record reached the invited PC";
    } catch (const app::PermissionError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Действие недоступно по приглашению."));
    }
}

}  // namespace
