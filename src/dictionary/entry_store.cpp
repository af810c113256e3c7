// Placeholder until the entry store lands.
#include "dictionary/entry_store.h"

ResultCode EntryStore_Init(EntryStore*, RsrcContext*, uint32_t, uint32_t) { return LEXO_E_NOT_SUPPORTED; }
ResultCode EntryStore_Insert(EntryStore*, const LexoWChar*, const void*, uint32_t) { return LEXO_E_NOT_SUPPORTED; }
ResultCode EntryStore_FindNext(EntryStore*, const LexoWChar*, RecordRef*) { return LEXO_S_ABSENT; }
ResultCode EntryStore_RemoveKey(EntryStore*, const LexoWChar*, uint32_t* count) {
    *count = 0;
    return LEXO_S_ABSENT;
}
void EntryStore_Destroy(EntryStore*) {}
ResultCode StoreWalker_Start(StoreWalker* walker, EntryStore* store) {
    walker->Store = store;
    walker->Current = 0;
    return LEXO_OK;
}
ResultCode StoreWalker_Read(StoreWalker*, RecordRef*) { return LEXO_E_NOT_SUPPORTED; }
ResultCode StoreWalker_Next(StoreWalker* walker) {
    walker->Current = 0;
    return LEXO_OK;
}
void StoreWalker_End(StoreWalker*) {}
