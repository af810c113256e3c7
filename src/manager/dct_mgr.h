// The dictionary manager record: an ordered list of registered dictionary
// handles searched front to back.
#ifndef LEXO_MANAGER_DCT_MGR_H
#define LEXO_MANAGER_DCT_MGR_H

#include <lexo/lexo.h>

struct Registration {
    SafeHandle Handle;
    Registration* Next;
};

struct DctMgr {
    RsrcContext* Rsrc;
    Registration* First;
    LockRecord Lock;
};

#endif
