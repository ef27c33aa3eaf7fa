// Quillstar, the VIP widget, as TodayPanel starts it.
#include "mail/extensions/quillstar/mf_quillstar_view_controller.h"
#include "platform/todaypanel/tp_widget.h"

int main(int argc, char** argv) {
    return tessel::todaypanel::TPWidgetExtensionMain(
        argc, argv, [] { return tessel::quillstar::MFQuillstarViewController::initWithNibNameBundle(); });
}
