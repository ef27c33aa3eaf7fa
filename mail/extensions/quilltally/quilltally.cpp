// Quilltally's bundle library: its principal class for the storage pages.
#include "mail/extensions/quilltally/mf_quilltally_reporter.h"

PS_STORAGE_REPORTING_PRINCIPAL_CLASS(tessel::quillon::MFQuilltallyReporter)
