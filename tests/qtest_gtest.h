#pragma once
// QTest's checks report to a QTest run, which these GoogleTest suites never
// start: a failed QVERIFY, QCOMPARE or QTRY_… would only leave the function
// it stands in, quietly, and the test would pass. Here they report to
// GoogleTest instead, then leave the function as before.
#include <QTest>
#include <gtest/gtest.h>

#undef QFAIL
#define QFAIL(message)                                                         \
    do {                                                                       \
        ADD_FAILURE() << (message);                                            \
        return;                                                                \
    } while (false)

#undef QVERIFY
#define QVERIFY(statement)                                                     \
    do {                                                                       \
        if (!static_cast<bool>(statement)) QFAIL("QVERIFY(" #statement ")");   \
    } while (false)

#undef QVERIFY2
#define QVERIFY2(statement, description)                                       \
    do {                                                                       \
        if (!static_cast<bool>(statement)) QFAIL(description);                 \
    } while (false)

#undef QCOMPARE
#define QCOMPARE(actual, expected)                                             \
    do {                                                                       \
        if (!((actual) == (expected))) QFAIL("QCOMPARE(" #actual ", " #expected ")"); \
    } while (false)
