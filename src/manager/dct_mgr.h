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

// Yields the record of a live manager handle, or the host's failure.
// Takes no lock.
ResultCode DctMgr_Validate(SafeHandle handle, DctMgr** mgr);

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
