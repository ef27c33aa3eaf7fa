/*
 * Hands out one process-wide metrics object, made on first use and never destroyed.
 */
#include "platform/hintminer/hm_suggestions_metrics.h"

namespace tessel::hintminer {

HMSuggestionsMetrics& HMSuggestionsMetrics::shared() {
    static HMSuggestionsMetrics* metrics = new HMSuggestionsMetrics;
    return *metrics;
}

} // namespace tessel::hintminer
