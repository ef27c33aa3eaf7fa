// The model's way to the automatic fetch and diagnostics: MailBackgroundWork
// (model/mail_app_services.h) answered by background work.
#pragma once

namespace tessel::quillon {

// Installs it; the shell does so with the model's services at start-up.
void installModelBackgroundWork();

} // namespace tessel::quillon
