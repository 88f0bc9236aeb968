// Windows has no privileged ports and no root to give up.
#include "system/privilege.h"

namespace sys::privilege {

Drop GiveUpRoot(bool) { return {true, "", 0}; }
void RunWithBindPrivilege(void (*call)(void*), void* data) { call(data); }
void GiveUpBindPrivilege() {}
bool PortNeedsPrivilege(uint16_t) { return false; }
bool HasPrivilege() { return false; }
uint32_t TrustedUser() { return 0; }

}  // namespace sys::privilege
