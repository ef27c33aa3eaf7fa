/*
 * Turns one sample of the controller's statistics channels into the counters of a soft-error
 * snapshot. The installed source takes a new sample on each call and hands it to the copy
 * function, which fills the caller's messages and reports in the result which parts succeeded.
 */
#include "wifi/daemon/softerror/driver_report/wifi_soft_error_driver_report.h"

#include "wifi/daemon/metrics/wifi_ioreporter_stats.h"

namespace prim = tessel::prim;
using namespace qrm::wifi;

WiFiSoftErrorCounterSource::Result WiFiSoftErrorCopyDriverReportCounters(const prim::Ref<prim::Dictionary>& sample,
                                                                         QRMWiFiMetricsManagerChipCounters* chip,
                                                                         QRMWiFiMetricsManagerBTCoexStats* coex) {
    WiFiSoftErrorCounterSource::Result r;
    if (!sample || !chip || !coex) return r;
    r.sampled = true;
    // The chip-wide counters come through an association-info holder, as
    // the association metrics take them; only the chip counters are kept.
    QRMWiFiMetricsManagerOneStatsAssociationInfo holder;
    const bool copied = WiFiIOReporterCopyFullChipCounterStats(sample, &holder, false);
    r.chipCountersMissing = copied && !holder.has_chipcounters();
    if (copied && holder.has_chipcounters()) {
        chip->CopyFrom(holder.chipcounters());
        r.chipCounters = true;
        // Must follow CopyFrom, which replaces the whole message and would discard frame counters
        // written earlier.
        r.frameCounters =
            WiFiIOReporterCopyFrameCounterStats(sample, chip->mutable_framecounters(), kWiFiIOReporterChipWide);
    }
    // Read whether or not the chip counters were found; the caller decides from the flags what to
    // keep.
    r.btCoex = WiFiIOReporterCopyBTCoexStats(sample, coex);
    return r;
}

void WiFiSoftErrorInstallDriverReportSource() {
    WiFiSoftErrorCounterSource source;
    source.copy = [](QRMWiFiMetricsManagerChipCounters* chip, QRMWiFiMetricsManagerBTCoexStats* coex) {
        return WiFiSoftErrorCopyDriverReportCounters(
            WiFiIOReporterCreateIOReporterSampleDictionary(kWiFiIOReporterControllerClass), chip, coex);
    };
    WiFiSoftErrorSetCounterSource(std::move(source));
}
