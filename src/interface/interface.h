// The operations behind the table's slots. The text reader and writer call
// some of them on the handle whose lock their stream operation holds.
#ifndef LEXO_INTERFACE_INTERFACE_H
#define LEXO_INTERFACE_INTERFACE_H

#include <lexo/lexo.h>

// Declares the manager, dictionary and iterator operations, which report through a ResultCode and
// hand their results back through pointers. An open call yields the handle that the later calls of
// its group take. A walk opens an iterator on a dictionary, alternates get and next until the end
// is reported, and closes the iterator before the dictionary.
ResultCode lexo_DctMgrOpen(HostInstance instance, SafeHandle* mgr);
ResultCode lexo_DctMgrClose(SafeHandle mgr);
ResultCode lexo_DctMgrAdd(SafeHandle mgr, SafeHandle dct, uint32_t atFront);
ResultCode lexo_DctMgrRemove(SafeHandle mgr, SafeHandle dct);
ResultCode lexo_DctMgrGetList(SafeHandle mgr, SafeHandle* handles, uint32_t* count);
ResultCode lexo_DctMgrMoveToTop(SafeHandle mgr, SafeHandle dct);
ResultCode lexo_DctMgrLookup(SafeHandle mgr, const LexoWChar* key, const SubDctDesc* filter, DctEntry** entries,
                             uint32_t* count, SafeHandle* dct);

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
ResultCode lexo_DctReadStream(SafeHandle dct, ReadStream read, int32_t format, void* streamData);
ResultCode lexo_DctWriteStream(SafeHandle dct, WriteStream write, int32_t format, void* streamData);
ResultCode lexo_DctWriteBinary(SafeHandle dct, void* buffer, uint32_t* size, uint32_t flags);
ResultCode lexo_DctGetSubDcts(SafeHandle dct, SubDctDesc** descs, uint32_t* count);
ResultCode lexo_DctFreeSubDcts(SafeHandle dct, SubDctDesc* descs, uint32_t count);
ResultCode lexo_DctGetNotifyResult(SafeHandle dct, uint32_t* result);

// Once the arguments pass their checks, *iter is set to the null handle, and it receives a real
// one only when the whole open succeeds.
ResultCode lexo_DctIterOpen(HostInstance instance, SafeHandle dct, SafeHandle* iter);
// If the dictionary cannot be held, this returns before anything is freed, and the iterator stays
// open.
ResultCode lexo_DctIterClose(SafeHandle iter);
ResultCode lexo_DctIterAtEnd(SafeHandle iter, uint32_t* ended);
// Any out pointer may be null. The key and entries belong to the iterator and last until the next
// step, reset or close, so copy what must outlive that.
ResultCode lexo_DctIterGet(SafeHandle iter, const LexoWChar** key, const DctEntry** entries, uint32_t* count,
                           uint32_t* newSubDct);
ResultCode lexo_DctIterNext(SafeHandle iter);
// Also works after the end was reached, where next would return LEXO_E_ITER_ENDED.
ResultCode lexo_DctIterReset(SafeHandle iter);

ResultCode lexo_GetFullMask(uint32_t* mask);
ResultCode lexo_DctIsScrambled(const void* buffer, uint32_t* scrambled);

#endif
