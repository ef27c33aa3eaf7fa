// The association and coexistence metrics: the association statistics
// ("OneStats", 0x90024) taken when an association starts or completes, the
// driver's association history (0x90025), and the coexistence and thermal
// metrics the metrics service asks for (0x90049, 0x9004a, 0x9004b, 0x90051,
// 0x90052), each built from a sample of the controller's statistics
// channels and submitted through WiFiQRMManagerSubmitMetric.
#pragma once

#include <cstdint>

#include "platform/primlib/values.h"

struct WiFiDevice;

// Join-attempt event types of the association history.
inline constexpr uint32_t kWiFiOneStatsEventUnknown = 255;

// The configured flag is the submission service's OneStats switch.
void WiFiMetricsOneStatsSetConfigured(uint32_t value);
bool WiFiMetricsOneStatsIsConfigured();
// Kind 0 or 1: the association starts; 2: it completed (the driver's
// history goes too). Only while configured.
void WiFiMetricsOneStatsRecordAssocStats(WiFiDevice* device, int32_t kind);
void WiFiMetricsOneStatsSubmitAssociationStats();
// `history` is borrowed.
void WiFiMetricsOneStatsSubmitAssocHistory(const tessel::prim::String* history);
uint32_t WiFiMetricsOneStatsGetAssociationEventID(const tessel::prim::String* action);
void WiFiMetricsOneStatsSubmitTxBlankingCounters();
void WiFiMetricsOneStatsSubmitLTECoexCounters();
void WiFiMetricsOneStatsSubmitWCI2Counters();
void WiFiMetricsOneStatsSubmitTDMSDBStats();
void WiFiMetricsOneStatsSubmitCTLMCounters(uint32_t thermalIndex, uint32_t powerBudget);
