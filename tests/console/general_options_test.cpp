/*
 * Checks GeneralOptions against the settings document. fromSettings without a document gives the
 * built-in defaults. With an empty document it gives mostly zeros and false, except the input
 * keys, which keep TCP on with their own port and connection defaults. applyTo writes every option
 * into a document so that reading it back gives equal options, and it leaves keys it does not own
 * alone.
 */
#include "Settings.h"
#include "core/GeneralOptions.h"

#include <gtest/gtest.h>

namespace kp {
namespace {

using nlohmann::json;

TEST(GeneralOptions, WithoutADocumentTheDefaultsAndWithOneWhatItsReadersRead) {
    const GeneralOptions none = GeneralOptions::fromSettings(std::nullopt);
    EXPECT_EQ(none.levels, kDefaultSeverityLevels);
    for (std::size_t i = 0; i < kSeverityCount; ++i) {
        // Each severity gets a removal of 30 with unit 2 by default.
        EXPECT_EQ(none.removal[i], 30) << i;
        EXPECT_EQ(none.removalUnits[i], 2) << i;
    }
    EXPECT_EQ(none.popupEvents, 0);
    EXPECT_EQ(none.includeFilters, json::array());

    // A document without the page's keys reads as zeros, as the server reads it: no removal.
    const GeneralOptions empty = GeneralOptions::fromSettings(json::object());
    EXPECT_EQ(empty.levels, SeverityLevels{});
    EXPECT_EQ(empty.removal, GeneralOptions::PerSeverity{});
    EXPECT_FALSE(empty.hostsDisplay);
    EXPECT_FALSE(empty.popupDesktopNotifications);
    EXPECT_FALSE(empty.trayKeepRunning);
    // ... except the input keys, which an older document lacks: TCP stays on.
    EXPECT_TRUE(empty.inputTcp);
    EXPECT_EQ(empty.inputTlsPort, 6514);
    EXPECT_EQ(empty.inputMaxConnections, 1000);
    EXPECT_TRUE(empty.inputTlsCertificate.isEmpty());
}

TEST(GeneralOptions, WrittenIntoADocumentReadsBackTheSameAndLeavesOtherKeysAlone) {
    // Starts from the defaults and changes fields of every kind, including values outside their
    // usual ranges, so the round trip covers all of them.
    GeneralOptions options = GeneralOptions::defaults();
    options.hostsDisplay = true;
    options.dateFormat = QStringLiteral("yyyy-MM-dd HH:mm");
    options.levels[3] = 7; // out of the list's range: kept as stored
    options.removal[8] = 0;
    // A zero removal and a negative unit are written and read back exactly as stored.
    options.removalUnits[8] = -1;
    options.popupEvents = 12;
    options.popupSound = QStringLiteral("/usr/share/sounds/bell.oga");
    options.popupDisplayArray = {QStringLiteral("Error"), QStringLiteral("Alert")};
    options.popupPlayArray = {QStringLiteral("Emergency")};
    options.popupDesktopNotifications = true;
    options.trayKeepRunning = true;
    // The filter entry carries an extra key, which must survive the round trip inside the array.
    options.includeFilters = json::array({{{"Name", "lan"}, {"IP", "10.0.0.0"}, {"Unshown", 1}}});
    options.excludeFilters = json::array({{{"Name", "noise"}}});
    options.inputTcp = false;
    options.inputTlsPort = 10514;
    options.inputTlsCertificate = QStringLiteral("/etc/kp/cert.pem");
    options.inputTlsKey = QStringLiteral("/etc/kp/key.pem");
    options.inputTlsCA = QStringLiteral("/etc/kp/ca.pem");
    options.inputMaxConnections = 50;
    const json others = {{"actionsArray", json::array({{{"Name", "a"}}})}, {"futureKey", {{"n", 1}}}};

    json document = others;
    options.applyTo(document);

    // Equality of the whole struct shows that every field was written and read back.
    EXPECT_EQ(GeneralOptions::fromSettings(document), options);
    for (const auto& [key, value] : others.items()) {
        EXPECT_EQ(document.at(key), value) << key;
    }
    EXPECT_EQ(document.at("popupDisplayArray"), json({"Error", "Alert"})); // in the order ticked
}

} // namespace
} // namespace kp
