// The connection-quality step of the metrics manager: an end-of-association
// report becomes a connection-quality record, is written to a JSON file
// while local collection is on, and goes to the platform's usage-event
// collector only when the association passes the privacy rules (or the
// manager's switch turns them off).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/cartolink/cartolink.h"
#include "platform/dispatch/dispatch.h"
#include "platform/primlib/values.h"

struct WiFiManager;

// Copies the report and the switches and returns; the rest runs on the
// metrics queue (the main queue).
void WiFiMetricsManagerSubmitConnectionQualityForAssociation(const tessel::prim::Dictionary* report);

// The record the report describes; an empty one (logged) without a report.
std::unique_ptr<tessel::cartolink::CTKWiFiConnectionQuality> __WiFiMetricsManagerManagerPrepareConnectionQualityMetric(
    const tessel::prim::Dictionary* report);

// The "BSSID"s of the two most used known networks (one when only one is
// known), or null for an empty or missing list.
tessel::prim::Ref<tessel::prim::Array> __WiFiMetricsManagerCopyBSSIDsOfTwoMostUsedNetworks(
    const tessel::prim::Array* knownNetworks);

// Writes the record of `report` to its file; false (logged) when nothing
// was written.
bool __WiFiMetircsManagerWriteConnectionQualityToFile(const tessel::prim::Dictionary* report);
// The file name of a report written at `secondsSince1970` (local time).
std::string WiFiConnectionQualityFileName(const tessel::prim::Dictionary* report, double secondsSince1970);
// The directory of the files: the daemon user's application support.
std::filesystem::path WiFiConnectionQualityDirectory();

// What one submission decides with.
struct WiFiConnectionQualityCapture {
    tessel::prim::Ref<tessel::prim::Dictionary> report;
    tessel::prim::Ref<tessel::prim::Array> topTwoBSSIDs; // null: none known
    int32_t placeType = 0;                               // at the last location
    bool localCollection = false;
    bool privacyRestrictionsDisabled = false;
};

// The privacy rules, first that applies wins; each refusal is logged.
enum WiFiConnectionQualityRule : int32_t {
    kWiFiCQSubmitPrivacyOff = 1,
    kWiFiCQRefuseNoMap = 2,
    kWiFiCQRefuseCorvexHotspot = 3,
    kWiFiCQRefuseHomeOrWork = 4,
    kWiFiCQRefuseTopTwoNetwork = 5,
    kWiFiCQRefuseLittleTraffic = 6,
    kWiFiCQRefuseShortAssociation = 7,
    kWiFiCQRefuseCoinToss = 8,
    kWiFiCQRefuseNoAnalyticsLocation = 9,
    kWiFiCQSubmit = 10,
};
// `draw` (0 to 98) and `analyticsAuthorized` are asked only when their rule
// is reached.
int32_t WiFiConnectionQualityDecide(const WiFiConnectionQualityCapture& capture, const std::function<uint32_t()>& draw,
                                    const std::function<bool()>& analyticsAuthorized);
// The step on the metrics queue: the file while local collection is on,
// the place type at the last location, the rules, the submission. The rule
// that decided.
int32_t WiFiConnectionQualityAsynchronousStep(WiFiConnectionQualityCapture capture);
// Builds the record and hands it to the collector; logs what happened.
void WiFiConnectionQualitySubmit(const WiFiConnectionQualityCapture& capture);
