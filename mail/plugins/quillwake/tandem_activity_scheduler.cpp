// The scheduler framework's one export the mail plug-ins read: the
// criterion key that marks an activity as a mail fetch.
extern "C" __attribute__((visibility("default"))) const char* const _TASCTSMailFetchKey = "MailFetch";
