// The dictionary record as the library sees it. One record per dictionary
// handle; its Kind, fixed at open, decides every dispatch.
#ifndef LEXO_DICTIONARY_DCT_H
#define LEXO_DICTIONARY_DCT_H

#include <lexo/lexo.h>

constexpr uint32_t DCT_KIND_EDITABLE = 0;
constexpr uint32_t DCT_KIND_READONLY = 1;

struct Dct {
    const LexoWChar* Name;         // editable: own heap copy; read-only: into the image; or null
    const LexoWChar* Description;
    const LexoWChar* ExtraInfo;
    uint32_t KeyCount;             // distinct keys; a key in several sub-dictionaries counts once
    uint32_t EntryCount;           // entries over all sub-dictionaries
    uint32_t Kind;                 // DCT_KIND_EDITABLE or DCT_KIND_READONLY
    HostInstance Instance;
    RsrcContext* Rsrc;             // every allocation for this dictionary uses its heap
    int32_t RegisterCount;         // managers holding the dictionary
    uint32_t IterCount;            // iterators open on it (editable only)
    uint32_t Enveloped;
    LockRecord Lock;
    uint32_t NotifyResult;         // value the last host callback returned
    void* SubDcts;                 // SubDct* (editable) or SubDctView* (read-only)
    LexoNotify Notify;             // editable only
    void* NotifyData;
};

#endif
