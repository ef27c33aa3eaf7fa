// ListenerList and MonitoredListenerList are templates defined in the
// header; this unit checks that the header stands alone.
#include "bluetooth/server/core/listener_list.h"
