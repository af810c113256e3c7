// The dictionary manager record: an ordered list of registered dictionary
// handles searched front to back.
#ifndef LEXO_MANAGER_DCT_MGR_H
#define LEXO_MANAGER_DCT_MGR_H

#include <lexo/lexo.h>
#include "foundation/handles.h"

struct Registration {
    SafeHandle Handle;
    Registration* Next;
};

struct DctMgr {
    RsrcContext* Rsrc;
    Registration* First;
    LockRecord Lock;
};

// Checks a manager handle without a lock and without reading the record.
ResultCode DctMgr_Check(SafeHandle handle);

// A hold on a manager: its lock in the given mode, and its record.
class DctMgrHold : public Hold<DctMgr> {
public:
    DctMgrHold(SafeHandle handle, HoldMode mode) : Hold<DctMgr>(handle, LEXO_TAG_MGR, mode) {}
};

// The manager slots (4-10).
ResultCode lexo_DctMgrOpen(HostInstance instance, SafeHandle* mgr);
ResultCode lexo_DctMgrClose(SafeHandle mgr);
ResultCode lexo_DctMgrAdd(SafeHandle mgr, SafeHandle dct, uint32_t atFront);
ResultCode lexo_DctMgrRemove(SafeHandle mgr, SafeHandle dct);
ResultCode lexo_DctMgrGetList(SafeHandle mgr, SafeHandle* handles, uint32_t* count);
ResultCode lexo_DctMgrMoveToTop(SafeHandle mgr, SafeHandle dct);
ResultCode lexo_DctMgrLookup(SafeHandle mgr, const LexoWChar* key, const SubDctDesc* filter, DctEntry** entries,
                             uint32_t* count, SafeHandle* dct);

#endif
