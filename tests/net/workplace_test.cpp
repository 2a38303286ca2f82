// A workplace against the real hub on 127.0.0.1: the store's operations by
// name with the caller's objects refreshed, change polls, the main PC's
// restart, another database at the same address, reports on the main PC, the
// local settings, the logo cache and the payment journal.
#include "app/net/store_ref.h"

#include "app/net/http_client.h"
#include "app/net/net_config.h"
#include "app/net/sealed.h"
#include "app/store/order_locks.h"
#include "tests/net/workplace_support.h"
#include "tests/test_support.h"

#include <QFile>
#include <QFileInfo>
#include <SQLiteCpp/Database.h>
#include <thread>

using app::Json;
using app::Order;
using app::Storage;
using namespace app::net;

namespace {

// Runs a RemoteStorage against a live hub on the loopback address and compares what it gives with
// the hub's store or with a second Storage opened on the same database file. Typed calls go
// through invoke, which takes either kind of store, so one call can be checked on both sides.
// Tests that watch, count or break the traffic replace conn->open_url after the workplace has
// greeted the hub and usually pass requests on to the original function. restart_hub ends the
// sessions but keeps the port, so the next request has to recover or be refused.
TEST_F(WorkplaceTest, ANewOrderSavedFromTheWorkplaceGetsItsIdAndNumberInTheCallersObject) {
    auto w = workplace();
    Order order = new_order();
    order.works.resize(2);
    order.works[0].name = QStringLiteral("Замена масла");
    order.works[1].name = QStringLiteral("Диагностика");
    // The addresses are taken before the call to show that the answer is written into the caller's
    // own rows, leaving pointers to them valid.
    const auto* rows = &order.works;
    const auto* first_row = &order.works[0];

    // The order is both argument and result: the id and number given on the main PC are written
    // back into it. The first empty optional is the place of the payment id used further down.
    const long long id = invoke<&Storage::save_order>(*w, order, std::nullopt, std::nullopt);

    // Asserted because the next line dereferences it.
    ASSERT_TRUE(order.db_id);
    EXPECT_EQ(*order.db_id, id);
    // Read straight from the hub's store, so the number is compared with what was saved and not
    // with what the answer claimed.
    const Order stored = hub->st->load_order(id);
    EXPECT_EQ(order.number, stored.number);
    EXPECT_EQ(&order.works, rows);
    EXPECT_EQ(&order.works[0], first_row);
    EXPECT_EQ(order.works[1].name, QStringLiteral("Диагностика"));

    // The same operation on the main PC's own store, through the same call.
    Storage& own = t.open();
    Order local = new_order();
    const long long local_id = invoke<&Storage::save_order>(own, local, std::nullopt, std::nullopt);
    EXPECT_EQ(local.db_id, local_id);
    // The order saved by the local store can be read from the workplace because both work on one
    // database file.
    EXPECT_EQ(invoke<&Storage::load_order>(*w, local_id).number, local.number);
}

TEST_F(WorkplaceTest, ReadsAndWritesByNameGiveTheMainPcsResults) {
    auto w = workplace();
    Storage& own = t.open();
    // Both results are turned into Values for the comparison, so the structs need no operator== of
    // their own.
    EXPECT_EQ(to_value(invoke<&Storage::masters>(*w, false)), to_value(own.masters(false)));
    EXPECT_EQ(to_value(invoke<&Storage::catalog>(*w)), to_value(own.catalog()));
    // The two calls must give the same number, which works because peeking does not use one up.
    EXPECT_EQ(invoke<&Storage::peek_next_number>(*w), own.peek_next_number());
    // The store's refusals come back as the same kinds with the main PC's sentences.
    try {
        // No order has been saved here, so 9999 names none. The hub's refusal has to arrive as the
        // matching C++ exception with its text, not as a general network error.
        invoke<&Storage::load_order>(*w, 9999LL);
        FAIL() << "a missing order loaded";
    } catch (const app::PermissionError& e) {
        EXPECT_FALSE(e.message().isEmpty());
    }
}

TEST_F(WorkplaceTest, ANameBeginningWithAnUnderscoreIsRefusedWithNothingSent) {
    auto w = workplace();
    std::vector<Json> sent;
    // The original is copied before it is replaced; otherwise the wrapper would end up calling
    // itself. The wrapper goes in after the greeting, so the greeting is not among the recorded
    // requests.
    const OpenUrl real = w->conn->open_url;
    w->conn->open_url = [&](const QString& url, const QByteArray& body, std::chrono::milliseconds limit) {
        // The body travels sealed under the workplace key, so it has to be opened here before its
        // fields can be checked.
        sent.push_back(open_sealed(kWorkplaceKey, body));
        return real(url, body, limit);
    };
    List none;
    EXPECT_THROW(w->call("_write_order", none), AttributeError);
    // The refusal is made on the workplace itself, before a request is built, so the hub does not
    // see the name.
    EXPECT_TRUE(sent.empty());
    // A public name goes as op "call" with that method, the values packed.
    List status{Value("open")};
    EXPECT_EQ(w->call("count_orders", status).as<long long>(), 0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].at("op"), "call");
    EXPECT_EQ(sent[0].at("method"), "count_orders");
    EXPECT_EQ(sent[0].at("args"), pack(Value(List{Value("open")})));
    // Keyword arguments are sent even when there are none, as an empty map.
    EXPECT_EQ(sent[0].at("kwargs"), pack(Value(Map{})));
    // A report goes as op "report" with its own name and remaining values.
    w->remote_report("sales", List{Value(QDate(2026, 3, 1)), Value(QDate(2026, 3, 31))});
    EXPECT_EQ(sent.back().at("op"), "report");
    EXPECT_EQ(sent.back().at("method"), "sales");
    EXPECT_EQ(sent.back().at("args"), pack(Value(List{Value(QDate(2026, 3, 1)), Value(QDate(2026, 3, 31))})));
}

// change_mark gives the current mark and a flag that is true when nobody else has written since
// the last poll. Writes made through the polling workplace do not clear the flag.
TEST_F(WorkplaceTest, ChangePollsTellWritesOfOthersFromTheWorkplacesOwn) {
    auto a = workplace(QStringLiteral("РМ-1"));
    auto b = workplace(QStringLiteral("РМ-2"));
    // The first poll of each workplace sets its starting point, so the results are ignored.
    a->change_mark();
    b->change_mark();
    EXPECT_TRUE(a->change_mark().second) << "nobody wrote";

    Order order = new_order();
    invoke<&Storage::save_order>(*b, order, std::nullopt, std::nullopt);
    const auto [mark, quiet] = a->change_mark();
    EXPECT_FALSE(quiet) << "the other workplace wrote";
    // The poll has moved the remembered mark forward, which is why the same write is not reported
    // a second time below.
    EXPECT_EQ(a->since(), Json(mark));
    EXPECT_TRUE(a->change_mark().second);
    EXPECT_TRUE(b->change_mark().second) << "its own write";

    // The main PC's own window writes to the same file.
    Storage& own = t.open();
    Order local = new_order();
    // This write goes through no workplace session, so it counts as somebody else's for both of
    // them.
    own.save_order(local);
    EXPECT_FALSE(a->change_mark().second);
    EXPECT_FALSE(b->change_mark().second);
    EXPECT_FALSE(a->need_login());
}

// The workplace keeps a set of the orders it has locked, and that set decides what is taken again
// after a restart of the main PC.
TEST_F(WorkplaceTest, EditLocksAreRememberedOnlyWhenTakenAndForgottenEvenWhenTheUnlockFails) {
    auto a = workplace(QStringLiteral("РМ-1"));
    auto b = workplace(QStringLiteral("РМ-2"));
    Order order = new_order();
    const long long id = invoke<&Storage::save_order>(*a, order, std::nullopt, std::nullopt);
    // An empty result means the lock was taken; otherwise the answer describes who holds it.
    EXPECT_EQ(a->lock_order(id), std::nullopt);
    EXPECT_EQ(a->locks(), std::set<long long>{id});
    const auto holder = invoke<&Storage::lock_order>(*b, id);
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->pc, QStringLiteral("РМ-1"));
    // The refused workplace must remember nothing, or it would later try to take back a lock it
    // never had.
    EXPECT_TRUE(b->locks().empty());

    // From here on each request fails as if the line were cut. HttpFailure belongs to the
    // transport; callers see it as NetError.
    a->conn->open_url = [](const QString&, const QByteArray&, std::chrono::milliseconds) -> Exchange {
        throw HttpFailure("cut");
    };
    EXPECT_THROW(a->unlock_order(id), app::NetError);
    // The entry goes although the hub was not reached. Left in the set, it would be locked again
    // at the next greeting, after the user had let it go.
    EXPECT_TRUE(a->locks().empty());
}

// The recovery has an order: a request meets the lost session, the workplace greets the hub again,
// the login and locks are restored, and then the request gets its result. The caller sees only
// that result.
TEST_F(WorkplaceTest, ARestartedMainPcIsGreetedAgainWithTheLoginAndTheLocksKept) {
    accounts();
    auto a = workplace(QStringLiteral("РМ-1"));
    auto b = workplace(QStringLiteral("РМ-2"));
    login(*a, employee_id);
    login(*b, other_id);
    Order kept = new_order(), taken = new_order();
    const long long kept_id = invoke<&Storage::save_order>(*a, kept, std::nullopt, std::nullopt);
    const long long taken_id = invoke<&Storage::save_order>(*a, taken, std::nullopt, std::nullopt);
    ASSERT_EQ(a->lock_order(kept_id), std::nullopt);
    ASSERT_EQ(a->lock_order(taken_id), std::nullopt);
    // Kept to prove later that a new session was opened and the old one was not simply accepted
    // again.
    const QString old_token = a->conn->token();

    restart_hub(t.file());
    // Somebody else takes one of the orders before the workplace comes back.
    ASSERT_EQ(b->lock_order(taken_id), std::nullopt);

    // An ordinary read sets off the whole recovery; no special call is needed.
    EXPECT_EQ(invoke<&Storage::load_order>(*a, kept_id).db_id, kept_id);
    EXPECT_NE(a->conn->token(), old_token);
    EXPECT_EQ(a->actor_name(), QStringLiteral("Иван"));
    // The other workplace holds the second order by now, so that one drops out of the set and the
    // first stays.
    EXPECT_EQ(a->locks(), std::set<long long>{kept_id});
    // The hub runs in this process, so its lock table can be read directly. The made-up token
    // belongs to no session, so the holder cannot be taken for the asker.
    const auto holder = app::LOCKS.holder(kept_id, QStringLiteral("someone-else"));
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->name, QStringLiteral("Иван"));
    // The session carries the person: a write goes through under their name.
    Order more = new_order();
    EXPECT_NO_THROW(invoke<&Storage::save_order>(*a, more, std::nullopt, std::nullopt));
}

// set_actor alone records the person on the workplace, while the ticket comes from check_user.
// Without a ticket the new session cannot be given the person back.
TEST_F(WorkplaceTest, ALoginThatCannotBeRestoredAfterARestartIsReportedOnce) {
    accounts();
    auto a = workplace();
    // Logged in here, but the main PC never issued a ticket for it.
    a->set_actor(hub->st->user(employee_id));
    restart_hub(t.file());
    try {
        // The new session is opened during this request, but the request still fails, so that the
        // user learns the login is gone instead of working on without a name.
        a->ping();
        FAIL() << "the lost login was not reported";
    } catch (const app::PermissionError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Главный ПК перезапускался, а вход восстановить не удалось. Нажмите "
                                              "«Сменить» в шапке и войдите заново."));
    }
    // Later requests run in the new session without a person.
    EXPECT_NO_THROW(a->ping());
    EXPECT_TRUE(a->accounts_on());
}

// Accounts exist, but no person was set here, so there is nothing to restore and the new greeting
// must pass without an error. This is the counterpart of the test above.
TEST_F(WorkplaceTest, ARestartWithNobodyLoggedInIsTransparent) {
    accounts();
    auto a = workplace();
    restart_hub(t.file());
    EXPECT_TRUE(a->accounts_on());
}

TEST_F(WorkplaceTest, TheSameAddressServingAnotherDatabaseIsRefusedUntilReconnected) {
    auto a = workplace();
    TempStore other;
    // Opened and closed again only to create the database file, which the hub then opens for
    // itself.
    other.open();
    other.store.reset();
    restart_hub(other.file());
    const QString text = QStringLiteral("По этому адресу другая база СТО. Откройте подключение заново.");
    // Tried twice because a refused greeting must not leave a token behind that would let the
    // second request through to the wrong database.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            a->ping();
            FAIL() << "another database was served";
        } catch (const app::NetError& e) {
            EXPECT_EQ(e.message(), text);
        }
        EXPECT_TRUE(a->conn->token().isEmpty());
    }
    // The hub works on a file of the local TempStore, which is destroyed at the end of this test,
    // before TearDown. It is stopped here first, and the reset makes TearDown skip it.
    hub->stop();
    hub.reset();
}

// Both threads share one connection and may find the session dead at the same moment. A second
// greeting would replace the session the first had just opened, so only one is allowed.
TEST_F(WorkplaceTest, TwoThreadsMeetingARestartGreetTheMainPcOnce) {
    auto a = workplace();
    restart_hub(t.file());
    // Atomic because the wrapper can run on both threads at once.
    std::atomic<int> hellos{0};
    const OpenUrl real = a->conn->open_url;
    a->conn->open_url = [&](const QString& url, const QByteArray& body, std::chrono::milliseconds limit) {
        const Json req = open_sealed(kWorkplaceKey, body);
        // The greeting made by workplace() came before the wrapper, so the counter holds only
        // those after the restart.
        if (req.value("op", "") == "hello") ++hellos;
        return real(url, body, limit);
    };
    std::atomic<int> done{0};
    std::thread one([&] {
        a->ping();
        ++done;
    });
    std::thread two([&] {
        a->ping();
        ++done;
    });
    one.join();
    two.join();
    // Counts the pings that returned. An exception leaving a thread function would end the whole
    // test program.
    EXPECT_EQ(done, 2);
    EXPECT_EQ(hellos, 1);
}

// The order is dated 05.03.2026, inside the range from 1 to 31 March that both sides are asked
// for.
TEST_F(WorkplaceTest, AReportIsComputedOnTheMainPc) {
    Storage& own = t.open();
    Order order = new_order();
    order.works.resize(1);
    order.works[0].name = QStringLiteral("Работа");
    order.works[0].price = app::Decimal(1500);
    own.save_order(order);
    auto w = workplace();
    const QDate first(2026, 3, 1), last(2026, 3, 31);
    // invoke also takes free functions whose first parameter is the store, so a report is called
    // in the same way as a member of Storage.
    EXPECT_EQ(to_value(invoke<&sales_report>(*w, first, last, QStringLiteral("day"))),
              to_value(app::plain::sales(own, first, last, u"day")));
    EXPECT_EQ(to_value(invoke<&app::plain::debts>(*w)), to_value(app::plain::debts(own)));
    // By name, as the reports module asks the store.
    const Value cash = w->remote_report("cash", List{Value(first), Value(last)});
    // remote_report gives the untyped Value, so the local result is converted for the comparison.
    EXPECT_EQ(cash, to_value(app::plain::cash(own, first, last)));

    // On the main PC the same call passes the report gate first.
    own._sec_set({{QStringLiteral("_owner"), cheap_hash(QStringLiteral("хозяин"))}});
    own.db.execute("INSERT INTO users(name, role, pw, active, created, rights) VALUES ('Пётр', 'staff', ?, 1, '', '')",
                   {cheap_hash(QStringLiteral("пароль"))});
    // The user just inserted has the highest id. With an owner password set and no rights given,
    // this person must be refused the cash report, while the builder catalog stays open to them.
    own.set_actor(own.user(own.db.scalar("SELECT MAX(id) FROM users").get<long long>()));
    EXPECT_THROW(invoke<&app::plain::cash>(own, first, last), app::PermissionError);
    EXPECT_NO_THROW(invoke<&app::builder_catalog>(own));
}

TEST_F(WorkplaceTest, LocalSettingsStayHereAndTheRestGoesToTheMainPc) {
    // Saved before connecting because the workplace's local settings are kept in this same file
    // and need it to be there.
    save_config(cfg());
    auto w = RemoteStorage::connect(*load_config());
    Storage& own = t.open();
    own.save_settings(Json{{"output_dir", "/на/главном"}, {"import_kind", "Запчасти"}});

    Json s = w->settings();
    // The main PC has an output folder set, yet the workplace shows an empty one: folders belong
    // to the computer they are on, so the main PC's path is not passed on. import_kind is shared
    // and comes through.
    EXPECT_EQ(s.at("output_dir"), "");
    EXPECT_EQ(s.at("import_dir"), "");
    EXPECT_EQ(s.at("backup_dir2"), "");
    EXPECT_EQ(s.at("import_kind"), "Запчасти");
    // The main PC's logo is cached here and named in the settings.
    ASSERT_TRUE(QFileInfo(w->_logo).isFile());
    EXPECT_EQ(s.at("logo_path"), w->_logo.toStdString());

    // The map given back unchanged sends no logo path and no local key.
    s["output_dir"] = "/здесь/наряды";
    s["hour_rate"] = "2500";
    // One map is split: output_dir is kept in the local file, hour_rate goes to the main PC, and
    // the path of the cached logo goes nowhere, since it would mean nothing on the other computer.
    w->save_settings(s);
    EXPECT_EQ(own.settings().at("output_dir"), "/на/главном");
    EXPECT_NE(own.settings().at("logo_path"), w->_logo.toStdString());
    EXPECT_EQ(own.settings().at("hour_rate"), "2500");
    EXPECT_EQ(w->settings().at("output_dir"), "/здесь/наряды");
    EXPECT_EQ(load_config()->at("local").at("output_dir"), "/здесь/наряды");

    // Only local settings: nothing goes to the main PC.
    int sent_calls = 0;
    const OpenUrl real = w->conn->open_url;
    w->conn->open_url = [&](const QString& url, const QByteArray& body, std::chrono::milliseconds limit) {
        // Counts only op "call", so other kinds of request do not disturb the check.
        if (open_sealed(kWorkplaceKey, body).value("op", "") == "call") ++sent_calls;
        return real(url, body, limit);
    };
    w->save_settings(Json{{"import_dir", "/здесь/прайсы"}});
    EXPECT_EQ(sent_calls, 0);
    EXPECT_EQ(load_config()->at("local").at("import_dir"), "/здесь/прайсы");
    // A new store on this computer starts with them.
    EXPECT_EQ(RemoteStorage::connect(*load_config())->settings().at("import_dir"), "/здесь/прайсы");
}

TEST_F(WorkplaceTest, TheLogoCacheFollowsTheMainPc) {
    auto w = workplace();
    ASSERT_TRUE(QFileInfo(w->_logo).isFile());
    // The main PC cannot be reached: the cache stays.
    hub->stop();
    // The failed request must neither throw nor count as "no logo"; a short break in the line
    // would otherwise remove the picture.
    w->_fetch_logo();
    EXPECT_TRUE(QFileInfo(w->_logo).isFile());
    // The main PC's logo is an empty file: the cache goes.
    hub = start_hub(t.file(), port);
    const QString empty = data.path() + QStringLiteral("/пустой.png");
    // Opening for writing creates a file of zero length, and the temporary QFile closes it at the
    // end of the statement.
    QFile(empty).open(QIODevice::WriteOnly);
    hub->st->save_settings(Json{{"logo_path", empty.toStdString()}});
    w->_fetch_logo();
    // An answer that says the logo is empty does remove the cached file, unlike the missing answer
    // above.
    EXPECT_FALSE(QFileInfo(w->_logo).exists());
}

// The journal keeps the id of a payment from before it is sent until its result is known, so that
// an interrupted payment can still be asked about later.
TEST_F(WorkplaceTest, ThePaymentJournalHoldsOneOperationPerMainPc) {
    auto w = workplace();
    EXPECT_EQ(w->pending_payment(), std::nullopt);
    const QString op = w->begin_payment(7);
    EXPECT_EQ(op.size(), 32);
    try {
        // While one payment has no result, a second is refused, because its row would take the
        // place of the first one's.
        w->begin_payment(8);
        FAIL() << "a second payment began";
    } catch (const app::ValueError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Сначала дождитесь результата предыдущей оплаты."));
    }
    // The refused attempt changed nothing: the first id still stands with order 7.
    EXPECT_EQ(w->pending_payment(), std::pair(op, 7LL));
    w->finish_payment(QString(32, u'a'));
    EXPECT_EQ(w->pending_payment(), std::pair(op, 7LL)) << "another id removes nothing";

    // Another main PC's row stands beside it.
    {
        // The block closes this handle before finish_payment needs the journal for itself.
        const auto db = w->_payment_journal();
        db->exec("INSERT INTO pending VALUES ('" + std::string(64, 'b') + "', 'x', 1)");
    }
    w->finish_payment(op);
    EXPECT_EQ(w->pending_payment(), std::nullopt);
    // Finishing removes this main PC's row only, so the one inserted by hand is the single row
    // left.
    EXPECT_EQ(w->_payment_journal()->execAndGet("SELECT COUNT(*) FROM pending").getInt(), 1);
}

TEST_F(WorkplaceTest, APaymentWhoseAnswerWasLostIsSettledWithTheMainPc) {
    auto w = workplace();
    Order order = new_order();
    invoke<&Storage::save_order>(*w, order, std::nullopt, std::nullopt);
    // The id is written to the journal before the payment is sent. The order had to be saved
    // first, because its number is recorded with the id.
    const QString op = w->begin_payment(order.number);
    app::Payment paid;
    paid.date = QStringLiteral("05.03.2026");
    paid.amount = app::Decimal(500);
    order.payments.push_back(paid);

    // The write reaches the main PC, its answer never comes back.
    const OpenUrl real = w->conn->open_url;
    w->conn->open_url = [&](const QString& url, const QByteArray& body, std::chrono::milliseconds limit) -> Exchange {
        // The request runs to its end and the answer is thrown away, so the hub has stored the
        // payment while the caller sees a failure.
        real(url, body, limit);
        throw HttpFailure("answer lost");
    };
    EXPECT_THROW(invoke<&Storage::save_order>(*w, order, std::optional(op), std::nullopt), app::NetError);
    w->conn->open_url = real;

    const auto pending = w->pending_payment();
    ASSERT_TRUE(pending);
    // Settling asks the main PC what became of the id. Getting the order's id back means that the
    // payment was written with that order.
    EXPECT_EQ(invoke<&Storage::settle_payment>(*w, pending->first), order.db_id);
    // The lost write, should it come again, is refused.
    EXPECT_THROW(invoke<&Storage::save_order>(*w, order, std::optional(op), std::nullopt), app::ValueError);
    w->finish_payment(op);
    EXPECT_EQ(w->pending_payment(), std::nullopt);
    // One payment of 500 is stored although the order was sent with it twice; the id is what keeps
    // the second from being added.
    EXPECT_EQ(hub->st->load_order(*order.db_id).payments.size(), 1u);
}

TEST_F(WorkplaceTest, OwnOperationsKeepThisComputersNameAndNoBackupKey) {
    accounts();
    auto w = workplace(QStringLiteral("РМ-7"));
    // A wrong password gives false, not an exception, and leaves no ticket behind.
    EXPECT_FALSE(w->check_user(employee_id, QStringLiteral("не тот")));
    EXPECT_TRUE(w->ticket().isEmpty());
    EXPECT_TRUE(w->check_user(employee_id, QStringLiteral("пароль")));
    EXPECT_FALSE(w->ticket().isEmpty());
    EXPECT_EQ(w->actor_name(), QStringLiteral("")) << "login does not set the person";
    w->set_actor(hub->st->user(employee_id), QStringLiteral("другой"));
    // The computer name passed in is ignored: the workplace keeps the one its connection was made
    // with.
    EXPECT_EQ(w->actor_pc, QStringLiteral("РМ-7"));
    // The backup key stays on the main PC, so a workplace answers with an empty optional.
    EXPECT_EQ(w->backup_crypto(), std::nullopt);
    EXPECT_NO_THROW(w->drop_owner_mode());
    EXPECT_EQ(w->server_pc, hub->pc);
    EXPECT_EQ(w->payment_station.size(), 64);

    // The same typed calls reach the workplace's own members.
    StoreRef store(*w);
    // StoreRef stands for a store of either kind. Here the typed calls must reach the workplace's
    // own versions, such as the local output folder and the empty backup key.
    EXPECT_TRUE(invoke<&Storage::accounts_on>(store));
    EXPECT_EQ(invoke<&Storage::actor_name>(store), QStringLiteral("Иван"));
    // An empty person clears the name, and the next check_user still works, so the login can be
    // repeated in the same session.
    invoke<&Storage::set_actor>(store, std::nullopt, std::nullopt);
    EXPECT_EQ(invoke<&Storage::actor_name>(store), QStringLiteral(""));
    EXPECT_TRUE(invoke<&Storage::check_user>(store, employee_id, QStringLiteral("пароль")));
    EXPECT_EQ(invoke<&Storage::settings>(store).at("output_dir"), "");
    EXPECT_EQ(invoke<&Storage::backup_crypto>(store), std::nullopt);
    EXPECT_NO_THROW(invoke<&Storage::ping>(store));
    EXPECT_NO_THROW(invoke<&Storage::drop_owner_mode>(store));
    EXPECT_NO_THROW(invoke<&Storage::change_mark>(store));
    // No lock was taken on order 5, and letting it go must still pass quietly.
    EXPECT_NO_THROW(invoke<&Storage::unlock_order>(store, 5LL));
}

}  // namespace
