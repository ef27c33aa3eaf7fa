// The controller's ACL buffers held for voice while a SCO link is set up
// on controllers that share their buffers between ACL and SCO: the
// profiles' view of the flow control's SCO reserve. Stack lock held.
#pragma once

// Holds controller buffers for voice: while held, ACL data goes only when
// more than two controller buffers are free.
void ZB_HCI_ReserveVoiceBuffer(void);
// Lets the held buffers go again.
void ZB_HCI_ReleaseVoiceBuffer(void);
// More than one controller buffer is free, or none is held.
bool ZB_HCI_IsVoiceBufferAvailable(void);
