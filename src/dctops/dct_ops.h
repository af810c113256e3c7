// The dictionary slots (11-19 and 22-25). The text reader and writer, the
// iterator and the manager call some of them on handles whose locks they
// may already hold.
#ifndef LEXO_DCTOPS_DCT_OPS_H
#define LEXO_DCTOPS_DCT_OPS_H

#include <lexo/lexo.h>

ResultCode lexo_DctOpen(HostInstance instance, void* image, uint32_t mode, LexoNotify notify, void* notifyData,
                        SafeHandle* dct);
ResultCode lexo_DctClose(SafeHandle dct);
ResultCode lexo_DctAdd(SafeHandle dct, const LexoWChar* key, const DctEntry* entries, uint32_t count);
ResultCode lexo_DctRemove(SafeHandle dct, const LexoWChar* key);
ResultCode lexo_DctLookup(SafeHandle dct, const LexoWChar* key, const SubDctDesc* filter, DctEntry** entries,
                          uint32_t* count);
ResultCode lexo_DctFreeData(SafeHandle dct, DctEntry* entries, uint32_t count);
ResultCode lexo_DctGetInfo(SafeHandle dct, DctInfo* info);
ResultCode lexo_DctFreeInfo(SafeHandle dct, DctInfo* info);
ResultCode lexo_DctSetInfo(SafeHandle dct, const DctInfo* info);
ResultCode lexo_DctWriteBinary(SafeHandle dct, void* buffer, uint32_t* size, uint32_t flags);
ResultCode lexo_DctGetSubDcts(SafeHandle dct, SubDctDesc** descs, uint32_t* count);
ResultCode lexo_DctFreeSubDcts(SafeHandle dct, SubDctDesc* descs, uint32_t count);
ResultCode lexo_DctGetNotifyResult(SafeHandle dct, uint32_t* result);

#endif
