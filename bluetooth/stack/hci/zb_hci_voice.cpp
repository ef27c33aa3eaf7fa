#include "bluetooth/stack/hci/zb_hci_voice.h"

#include "bluetooth/stack/hci/zb_hci_flow.h"

void ZB_HCI_ReserveVoiceBuffer(void) { ZB_HCIFlow_ReserveForSco(); }

void ZB_HCI_ReleaseVoiceBuffer(void) { ZB_HCIFlow_ReleaseScoReserve(); }

bool ZB_HCI_IsVoiceBufferAvailable(void) { return ZB_HCIFlow_AclHasRoom(); }
