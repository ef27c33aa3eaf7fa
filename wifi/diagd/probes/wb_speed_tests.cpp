#include "wifi/diagd/probes/wb_speed_tests.h"

namespace tessel::brisance {

using prim::Ref;

WBSpeedTestResultRef WBPerformSpeedTestWithDirectionSizeLocation(WBSpeedTestManager& speed, int64_t direction,
                                                                 int64_t size,
                                                                 const std::optional<geoposition::Location>& location) {
    struct Answer {
        dispatch::SemaphorePtr done = dispatch::Semaphore::create(0);
        WBSpeedTestResultRef result;
    };
    auto answer = std::make_shared<Answer>();
    WBSpeedTestRequest request;
    request.uuid = prim::UUID::random();
    request.direction = direction;
    request.size = size == 0 ? 2 : size;
    request.location = location;
    request.reply = [answer](Ref<prim::Error>, WBSpeedTestResultRef result) {
        answer->result = std::move(result);
        answer->done->signal();
    };
    speed.addRequest(request);
    answer->done->wait();
    if (!answer->result) return nullptr;
    return prim::cast<WBSpeedTestResult>(answer->result->deepCopy());
}

namespace {

WBDiagnosticsTestResultRef speedtest(WBDiagnosticsTestContext& context, const Ref<prim::Dictionary>& configuration,
                                     int64_t testID, int64_t direction, double threshold, const WBSpeedTestProbe& probe) {
    auto result = WBDiagnosticsTestResult::make();
    result->setConfiguration(configuration);
    result->setTestID(testID);
    result->setTestStarted(context.now());
    result->setDidPass(false);
    result->setResult(0);
    const int64_t size = configuration ? configuration->getInt("SpeedTestSize").value_or(2) : 2;
    const auto location =
        configuration ? WBSpeedTestLocationFromValue(configuration->get("SpeedTestLocation")) : std::nullopt;
    auto measured = probe ? probe(direction, size, location) : nullptr;
    if (measured && measured->speed().value_or(0) >= threshold) {
        result->setDidPass(true);
        result->setResult(1);
    }
    if (measured) {
        auto info = prim::Dictionary::make();
        info->set("SpeedTestResult", measured);
        result->setInfo(info);
    }
    result->setTestCompleted(context.now());
    return result;
}

} // namespace

WBDiagnosticsTestResultRef WBTestDownloadSpeedtestWithConfiguration(WBDiagnosticsTestContext& context,
                                                                    const Ref<prim::Dictionary>& configuration,
                                                                    const WBSpeedTestProbe& probe) {
    return speedtest(context, configuration, kWBTestSpeedtestDownload, kWBSpeedTestDirectionDownload,
                     kWBSpeedtestDownloadThreshold, probe);
}

WBDiagnosticsTestResultRef WBTestUploadSpeedtestWithConfiguration(WBDiagnosticsTestContext& context,
                                                                  const Ref<prim::Dictionary>& configuration,
                                                                  const WBSpeedTestProbe& probe) {
    return speedtest(context, configuration, kWBTestSpeedtestUpload, kWBSpeedTestDirectionUpload,
                     kWBSpeedtestUploadThreshold, probe);
}

void WBAddSpeedTestsWithProbe(WBDiagnosticsTestOperations& ops, WBSpeedTestProbe probe) {
    ops[kWBTestSpeedtestDownload] = [probe](WBDiagnosticsTestContext& c, const Ref<prim::Dictionary>& configuration) {
        return WBTestDownloadSpeedtestWithConfiguration(c, configuration, probe);
    };
    ops[kWBTestSpeedtestUpload] = [probe](WBDiagnosticsTestContext& c, const Ref<prim::Dictionary>& configuration) {
        return WBTestUploadSpeedtestWithConfiguration(c, configuration, probe);
    };
}

void WBAddSpeedTests(WBDiagnosticsTestOperations& ops, std::shared_ptr<WBSpeedTestManager> speed) {
    if (!speed) return;
    WBAddSpeedTestsWithProbe(ops, [speed](int64_t direction, int64_t size, const std::optional<geoposition::Location>& at) {
        return WBPerformSpeedTestWithDirectionSizeLocation(*speed, direction, size, at);
    });
}

} // namespace tessel::brisance
