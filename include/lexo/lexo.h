/*
 * lexo.h - user and pronunciation dictionaries for speech engines.
 *
 * A dictionary maps key words (zero-terminated 16-bit strings) to entries.
 * Its entries are grouped into sub-dictionaries, each tagged by a content
 * type, a representation, a Pos tag and an optional language, model and
 * engine. A host calls the one export, lexo_GetInterface, and from then on
 * works only through the table of 34 slots it hands out (LexoInterface).
 *
 * Objects: dictionaries (LEXO_TAG_DCT), dictionary managers (LEXO_TAG_MGR)
 * and iterators (LEXO_TAG_ITER) cross the boundary as SafeHandle values.
 * Every object is created for a host instance (svcbase.h) and allocates
 * everything it owns from that instance's heap.
 *
 * Common rules for every slot but 0 and 1:
 *  - The slot returns a ResultCode. Success is bit 31 clear; a slot whose
 *    last step is a host call returns that call's success value unchanged,
 *    so never test for equality with LEXO_OK.
 *  - Handle arguments are validated first; a stale, foreign or mistyped
 *    handle fails with the host layer's code and nothing changes. A handle
 *    names one object for life: once the object is closed the handle fails
 *    for ever (SVCBASE_E_INVALID_HANDLE), whatever is opened later, so a
 *    second close is refused and never reaches another object. Its Pointer
 *    is opaque: compare handles with safeh_HandlesEqual, never dereference.
 *  - Then pointer arguments (LEXO_E_NULL_POINTER), then, for a change asked
 *    of a read-only dictionary, LEXO_E_READ_ONLY; then the object's lock is
 *    taken for the rest of the call; then counters are checked.
 *  - Creating slots fill their out-handle with the null handle before they
 *    allocate and write the real handle only on success.
 *  - Each object is safe to use from several threads; each call holds the
 *    object's lock. Calls that only read a dictionary (DctLookup, DctMgrLookup,
 *    DctGetInfo, DctGetSubDcts, DctGetNotifyResult, DctWriteBinary,
 *    DctWriteStream, the free slots) hold it shared and run side by side;
 *    calls that change it (DctAdd, DctRemove, DctReadStream, DctSetInfo,
 *    DctClose) hold it alone, and a waiting change is never starved by
 *    readers. Lock order: manager before dictionary, iterator before
 *    dictionary. Host callbacks run on the calling thread inside the lock
 *    and may call back into the same dictionary: reads always, changes only
 *    from a changing call's callback (Notify, ReadStream); a change asked
 *    from a WriteStream callback is refused with SVCBASE_E_LOCK_UPGRADE.
 *  - A close (DctClose, DctIterClose, DctMgrClose) called by a thread that
 *    is inside a call on the same object (from one of its callbacks) is
 *    refused with SVCBASE_E_LOCK_HELD and changes nothing; a close racing
 *    calls on other threads waits until they are done, and calls that come
 *    after it fail with SVCBASE_E_INVALID_HANDLE.
 *  - Results handed out are given back with the matching free slot
 *    (DctFreeData, DctFreeInfo, DctFreeSubDcts) on the same dictionary.
 *    What an iterator hands out stays the iterator's.
 *
 * Plain C99 and C++ compatible.
 */
#ifndef LEXO_LEXO_H
#define LEXO_LEXO_H

#include <stdint.h>
#include <svcbase/svcbase.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The library's own objects are built with LEXO_BUILDING defined, so that
 * they export what hosts import. */
#if defined(_WIN32)
#if defined(LEXO_BUILDING)
#define LEXO_API __declspec(dllexport)
#else
#define LEXO_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define LEXO_API __attribute__((visibility("default")))
#else
#define LEXO_API
#endif

/* One 16-bit UTF-16 code unit. Keys and header strings are zero-terminated
 * arrays of it and compare unit by unit as unsigned values. */
#ifdef __cplusplus
typedef char16_t LexoWChar;
#else
typedef uint_least16_t LexoWChar;
#endif

/* ---- Result codes ------------------------------------------------------
 * Layout: bit 31 failure; bits 20-30 module id (0x1E for lexo); bit 13 set
 * when the text comes from the host layer (qv_ErrorGetString), clear when it
 * comes from lexo's own table; bits 0-12 the number. */
#define LEXO_OK                   ((ResultCode)0u)
/* DctIterGet or DctIterNext on an iterator that has passed the last key. */
#define LEXO_E_ITER_ENDED         ((ResultCode)0x81E00410u)
/* Close, add, remove or read-stream while iterators are open on the dictionary. */
#define LEXO_E_ITER_OPEN          ((ResultCode)0x81E00411u)
/* A dictionary's register count is negative (close) or below 1 (manager close). */
#define LEXO_E_REGISTER_COUNT     ((ResultCode)0x81E00413u)
/* The Notify callback returned non-zero; its value is in DctGetNotifyResult. */
#define LEXO_E_NOTIFY_FAILED      ((ResultCode)0x81E00414u)
/* Unsupported interface version, text format or content type. */
#define LEXO_E_NOT_SUPPORTED      ((ResultCode)0x81E02001u)
/* A required pointer argument is null. */
#define LEXO_E_NULL_POINTER       ((ResultCode)0x81E02006u)
/* An argument out of its range (e.g. contradictory write flags). */
#define LEXO_E_INVALID_ARG        ((ResultCode)0x81E02007u)
/* The object's resource context has lost its magic (instance closed). */
#define LEXO_E_INVALID_RESOURCE   ((ResultCode)0x81E02008u)
/* DctMgrGetList with an array smaller than the number of registrations. */
#define LEXO_E_BUFFER_TOO_SMALL   ((ResultCode)0x81E02009u)
/* A heap allocation failed. */
#define LEXO_E_OUT_OF_MEMORY      ((ResultCode)0x81E0200Au)
/* The image container could not be read, or an image could not be built. */
#define LEXO_E_FAILED             ((ResultCode)0x81E02100u)
/* A byte string that must be UTF-8 is not. */
#define LEXO_E_INVALID_CHAR       ((ResultCode)0x81E02105u)
/* A text does not follow the text format. */
#define LEXO_E_FORMAT             ((ResultCode)0x81E0210Bu)
/* Entry data not terminated as its content and representation require. */
#define LEXO_E_INVALID_ENTRY      ((ResultCode)0x81E02402u)
/* A change asked of a read-only dictionary, or a read-only open without image. */
#define LEXO_E_READ_ONLY          ((ResultCode)0x81E02403u)
/* No entry for the key (in the dictionary, or in any registered dictionary). */
#define LEXO_E_NOT_FOUND          ((ResultCode)0x81E02404u)
/* The WriteStream callback returned non-zero. */
#define LEXO_E_WRITESTREAM        ((ResultCode)0x81E02409u)
/* The ReadStream callback returned non-zero. */
#define LEXO_E_READSTREAM         ((ResultCode)0x81E0240Au)
/* DctClose of a dictionary that a manager still holds. */
#define LEXO_E_STILL_REGISTERED   ((ResultCode)0x81E0240Bu)
/* DctMgrAdd of a dictionary already in that manager. */
#define LEXO_E_ALREADY_REGISTERED ((ResultCode)0x81E0240Cu)
/* DctMgrRemove or DctMgrMoveToTop of a dictionary not in that manager. */
#define LEXO_E_NOT_REGISTERED     ((ResultCode)0x81E0240Du)
/* A binary image fails its structural checks. */
#define LEXO_E_CORRUPT_BUFFER     ((ResultCode)0x81E0240Eu)
/* A byte-order swap asked for a dictionary that holds binary entry data. */
#define LEXO_E_NO_BYTESWAP        ((ResultCode)0x81E02412u)

/* Internal statuses (bit 31 clear, tested on the low 13 bits); never
 * returned by a slot. */
#define LEXO_S_CHAINED            ((ResultCode)10u) /* key was present; record chained */
#define LEXO_S_ABSENT             ((ResultCode)11u) /* key not in the store */

/* ---- Handle type tags -------------------------------------------------- */
#define LEXO_TAG_DCT  44892u /* 0xAF5C dictionary */
#define LEXO_TAG_ITER 44893u /* 0xAF5D iterator */
#define LEXO_TAG_MGR  56613u /* 0xDD25 dictionary manager */

/* ---- Content types: the kind of knowledge an entry carries ------------- */
#define LEXO_CONTENT_BROAD_NARROWS 0u /* transcriptions; requires SZZ data */
#define LEXO_CONTENT_USERWORDS     1u /* user words; BINARY data */
#define LEXO_CONTENT_ORTHOGRAPHIC  2u /* orthographic forms; SZ or WSZ data */
#define LEXO_CONTENT_SPEECHUNITS   3u /* speech units; BINARY data */

/* ---- Representations: the form of an entry's data ---------------------- */
#define LEXO_REPR_SZZ_STRING 0u /* zero-terminated byte strings, then one more zero */
#define LEXO_REPR_BINARY     1u /* raw bytes */
#define LEXO_REPR_SZ_STRING  2u /* one zero-terminated byte string (UTF-8) */
#define LEXO_REPR_WSZ_STRING 3u /* one zero-terminated 16-bit string */

/* ---- Text stream formats (DctReadStream, DctWriteStream) --------------- */
/* LEXO_TEXT_UTF8 is the component's own form of UTF-8, not the standard
 * one: every 16-bit unit is converted by itself (one to three bytes, no
 * four-byte forms; a surrogate pair becomes two three-byte sequences), and
 * the thresholds are one below the usual ones, so U+007F is C1 BF and
 * U+07FF is E0 9F BF. The reader refuses the single byte 7F and four-byte
 * sequences in key words and key lines. Byte-string values (Language,
 * Model, Engine, SZ and SZZ data) are held in this form too. A host that
 * speaks standard UTF-8 converts at its edge, to and from UTF-16. */
#define LEXO_TEXT_UTF8    0 /* UTF-8; the reader skips a leading EF BB BF */
#define LEXO_TEXT_UTF16LE 1 /* 16-bit little-endian; written only on little-endian hosts */
#define LEXO_TEXT_UTF16BE 2 /* 16-bit big-endian; written only on big-endian hosts */

/* ---- Notify events ------------------------------------------------------ */
#define LEXO_EVENT_KEY_ADDED   0u /* entry added under a key no sub-dictionary held */
#define LEXO_EVENT_KEY_REMOVED 1u /* key removed from every sub-dictionary */
#define LEXO_EVENT_ENTRY_ADDED 2u /* entry added under a key already held */

/* ---- Open mode (DctOpen) ------------------------------------------------ */
#define LEXO_OPEN_READONLY 1u /* use the image in place, read-only; any other value: editable */

/* ---- Write flags (DctWriteBinary) ---------------------------------------
 * At most one flag of each pair; no flag of a pair means the host's byte
 * order, 2-byte characters. */
#define LEXO_WRITE_LITTLE_ENDIAN 0x1u
#define LEXO_WRITE_BIG_ENDIAN    0x2u
#define LEXO_WRITE_CHAR2         0x4u
#define LEXO_WRITE_CHAR4         0x8u
#define LEXO_WRITE_SCRAMBLE      0x80000000u /* wrap the data in the scrambled envelope */

/* ---- Records ------------------------------------------------------------ */

/* One entry. The first six fields name its sub-dictionary; Data and
 * DataSize (terminators included) are the entry. Language and Engine are
 * UTF-8 strings or null; Model is a 128-byte block compared as raw bytes, or
 * null. Passed in (DctAdd) it stays the caller's; handed out it is a copy
 * (editable) or points into the image (read-only). */
typedef struct DctEntry {
    uint32_t Content;
    uint32_t Representation;
    int32_t Pos;
    const char* Language;
    const unsigned char* Model;
    const char* Engine;
    const void* Data;
    uint32_t DataSize;
} DctEntry;

/* Header information: DctGetInfo fills it, DctSetInfo reads its three
 * strings (null: no string). */
typedef struct DctInfo {
    const LexoWChar* Name;
    const LexoWChar* Description;
    const LexoWChar* ExtraInfo;
    uint32_t Enveloped;  /* 1 when opened from an enveloped image */
    uint32_t KeyCount;   /* distinct keys; a key in several sub-dictionaries counts once */
    uint32_t EntryCount; /* entries over all sub-dictionaries */
} DctInfo;

/* A sub-dictionary as DctGetSubDcts lists it, and a lookup filter, where
 * 0xFFFFFFFF in Content or Pos and null in Language, Model or Engine mean
 * "any". On an editable dictionary a filter attribute that the
 * sub-dictionary lacks passes; on a read-only one it excludes. */
typedef struct SubDctDesc {
    uint32_t Content;
    int32_t Pos;
    const char* Language;
    const unsigned char* Model;
    const char* Engine;
} SubDctDesc;

/* ---- Callbacks ---------------------------------------------------------- */

/* Called after every entry added to and every key removed from an editable
 * dictionary, on the calling thread inside the dictionary's lock. dct is the
 * handle the host passed; entry is null for a removal. Return 0 to go on;
 * any other value stops the operation with LEXO_E_NOTIFY_FAILED (the change
 * already made stays) and is kept for DctGetNotifyResult. */
typedef uint32_t (*LexoNotify)(SafeHandle dct, uint32_t event, const LexoWChar* key,
                               const DctEntry* entry, void* notifyData);

/* Delivers the next bytes of a text: on entry *size is 1024, the capacity of
 * buffer; store up to that many bytes at its start, set *size to their
 * number (0: the stream has ended, and again on every later call) and
 * return 0. Any other return value stops the read with LEXO_E_READSTREAM.
 * The first piece must hold more than 3 bytes (UTF-8) or 2 (16-bit) unless
 * the stream starts with a byte-order mark. */
typedef uint32_t (*ReadStream)(void* streamData, void* buffer, uint32_t* size);

/* Takes the next size bytes of a text: every call but the last hands over
 * exactly 1024 bytes; the last one the rest (0 to 1024). Return 0; any other
 * value stops the write with LEXO_E_WRITESTREAM. */
typedef uint32_t (*WriteStream)(void* streamData, const void* buffer, uint32_t size);

/* ---- The interface table ------------------------------------------------ */
typedef struct LexoInterface {
    /* 0: the text of a code: "Success" for 0; the host's text for codes with
     * bit 13; "Unknown Module" for other modules; lexo's own table for the
     * rest ("Unknown Error" when it has no row). extra goes on to the host.
     * Never fails; the text is constant. */
    const char* (*ErrorGetString)(ResultCode code, uint32_t extra);
    /* 1: "Success" for 0, "ZADUDUD" for lexo's codes, else "Unknown Module". */
    const char* (*ErrorGetModule)(ResultCode code);
    /* 2, 3: null; never call. */
    void (*Reserved2)(void);
    void (*Reserved3)(void);

    /* 4: opens an empty manager for instance. Codes: the host's
     * InitRsrcFunction failure; LEXO_E_NULL_POINTER (mgr null, not
     * written); LEXO_E_OUT_OF_MEMORY; the lock's failure. */
    ResultCode (*DctMgrOpen)(HostInstance instance, SafeHandle* mgr);
    /* 5: closes the manager: under its lock, releases every registration
     * (last to first), lowering each dictionary's register count under that
     * dictionary's lock, then frees the manager and closes its lock; the
     * handle is dead afterwards. A failure part way (a registered handle
     * that fails validation, a lock, or a count already 0) stops the close:
     * the manager stays open, holding the registrations not yet released,
     * and can be closed again. Codes: validation failures; lock failures;
     * LEXO_E_REGISTER_COUNT. */
    ResultCode (*DctMgrClose)(SafeHandle mgr);
    /* 6: registers dct, first (atFront non-zero) or last. The manager does
     * not own it; the dictionary cannot be closed while registered. Codes:
     * LEXO_E_ALREADY_REGISTERED; LEXO_E_OUT_OF_MEMORY; lock failures. */
    ResultCode (*DctMgrAdd)(SafeHandle mgr, SafeHandle dct, uint32_t atFront);
    /* 7: unregisters dct. Codes: LEXO_E_NOT_REGISTERED; lock failures. */
    ResultCode (*DctMgrRemove)(SafeHandle mgr, SafeHandle dct);
    /* 8: copies the registered handles in search order into handles and
     * sets *count to their number; a null handles asks for the number only.
     * Codes: LEXO_E_NULL_POINTER (count); LEXO_E_BUFFER_TOO_SMALL when
     * *count is below the number (then *count is left as it was). */
    ResultCode (*DctMgrGetList)(SafeHandle mgr, SafeHandle* handles, uint32_t* count);
    /* 9: moves dct to the front of the search order. Codes:
     * LEXO_E_NOT_REGISTERED. */
    ResultCode (*DctMgrMoveToTop)(SafeHandle mgr, SafeHandle dct);
    /* 10: looks key up in each registered dictionary in order; the first
     * with a result answers: *entries, *count and *dct (that dictionary's
     * handle; free the array with its DctFreeData). filter may be null.
     * Codes: LEXO_E_NULL_POINTER; LEXO_E_NOT_FOUND (null, 0, null handle);
     * any other failure of a dictionary's lookup (out-arguments unwritten). */
    ResultCode (*DctMgrLookup)(SafeHandle mgr, const LexoWChar* key, const SubDctDesc* filter,
                               DctEntry** entries, uint32_t* count, SafeHandle* dct);

    /* 11: opens a dictionary. image null: an empty editable dictionary (mode
     * LEXO_OPEN_READONLY gives LEXO_E_READ_ONLY). With an image (as
     * DctWriteBinary wrote it, or its dictionary data alone, enveloped or
     * not): mode LEXO_OPEN_READONLY uses it in place (keep it alive and
     * unchanged until DctClose; a scrambled image is unscrambled in place,
     * so it must be writable); any other mode loads an editable copy.
     * notify (editable only; null for none) is called with notifyData on
     * every change. Codes: InitRsrcFunction's failure; LEXO_E_NULL_POINTER
     * (dct null, not written); LEXO_E_READ_ONLY; LEXO_E_FAILED (bad
     * container); LEXO_E_CORRUPT_BUFFER; LEXO_E_OUT_OF_MEMORY. */
    ResultCode (*DctOpen)(HostInstance instance, void* image, uint32_t mode, LexoNotify notify,
                          void* notifyData, SafeHandle* dct);
    /* 12: closes the dictionary; the handle is dead afterwards. Codes:
     * LEXO_E_ITER_OPEN, LEXO_E_STILL_REGISTERED, LEXO_E_REGISTER_COUNT (the
     * dictionary stays open). */
    ResultCode (*DctClose)(SafeHandle dct);
    /* 13: adds count entries under key, in order, calling Notify after each.
     * Entries added before a failure stay. Codes: LEXO_E_NULL_POINTER (key
     * or entries); LEXO_E_READ_ONLY; LEXO_E_ITER_OPEN; LEXO_E_INVALID_ENTRY;
     * LEXO_E_OUT_OF_MEMORY; LEXO_E_NOTIFY_FAILED. */
    ResultCode (*DctAdd)(SafeHandle dct, const LexoWChar* key, const DctEntry* entries, uint32_t count);
    /* 14: removes key and all its entries from every sub-dictionary. Codes:
     * LEXO_E_NULL_POINTER; LEXO_E_READ_ONLY; LEXO_E_ITER_OPEN;
     * LEXO_E_NOT_FOUND (no callback); LEXO_E_NOTIFY_FAILED (key removed). */
    ResultCode (*DctRemove)(SafeHandle dct, const LexoWChar* key);
    /* 15: every entry of key in the sub-dictionaries that match filter (null:
     * all), sub-dictionary by sub-dictionary in list order, as a new array
     * the caller gives back with DctFreeData. Editable: owned copies, each
     * terminated as its representation requires; read-only: pointers into
     * the image. Codes: LEXO_E_NULL_POINTER; LEXO_E_NOT_FOUND (*entries
     * null, *count 0); LEXO_E_OUT_OF_MEMORY; LEXO_E_INVALID_ENTRY;
     * LEXO_E_CORRUPT_BUFFER (damaged image). */
    ResultCode (*DctLookup)(SafeHandle dct, const LexoWChar* key, const SubDctDesc* filter,
                            DctEntry** entries, uint32_t* count);
    /* 16: gives back a lookup result. count 0: nothing is done. Codes:
     * LEXO_E_NULL_POINTER (entries null with count above 0). */
    ResultCode (*DctFreeData)(SafeHandle dct, DctEntry* entries, uint32_t count);
    /* 17: fills info. Editable: the strings are new copies (give them back
     * with DctFreeInfo); read-only: they point into the image. Codes:
     * LEXO_E_NULL_POINTER; LEXO_E_OUT_OF_MEMORY (nothing to free). */
    ResultCode (*DctGetInfo)(SafeHandle dct, DctInfo* info);
    /* 18: frees the strings DctGetInfo handed out; the record is the
     * caller's. Codes: LEXO_E_NULL_POINTER. */
    ResultCode (*DctFreeInfo)(SafeHandle dct, DctInfo* info);
    /* 19: replaces Name, Description and ExtraInfo by copies of info's (null
     * stays null); the other fields are ignored. Allowed while iterators are
     * open. Codes: LEXO_E_NULL_POINTER; LEXO_E_READ_ONLY;
     * LEXO_E_OUT_OF_MEMORY (all three strings are then as they were). */
    ResultCode (*DctSetInfo)(SafeHandle dct, const DctInfo* info);
    /* 20: reads a text (format LEXO_TEXT_*) from read into an editable
     * dictionary, adding through DctAdd (Notify is called) and setting Name
     * and Description at the end. Entries read before a failure stay.
     * Codes: LEXO_E_READ_ONLY; LEXO_E_NULL_POINTER; LEXO_E_ITER_OPEN;
     * LEXO_E_NOT_SUPPORTED (format); LEXO_E_FORMAT; LEXO_E_INVALID_CHAR;
     * LEXO_E_READSTREAM; LEXO_E_FAILED (short first piece);
     * LEXO_E_OUT_OF_MEMORY; DctAdd's failures. */
    ResultCode (*DctReadStream)(SafeHandle dct, ReadStream read, int32_t format, void* streamData);
    /* 21: writes the dictionary as text (format LEXO_TEXT_UTF8, or the
     * 16-bit format of the host's byte order) to write in 1024-byte pieces.
     * Codes: LEXO_E_NULL_POINTER; LEXO_E_NOT_SUPPORTED; LEXO_E_WRITESTREAM;
     * LEXO_E_INVALID_CHAR; LEXO_E_FORMAT; LEXO_E_OUT_OF_MEMORY. */
    ResultCode (*DctWriteStream)(SafeHandle dct, WriteStream write, int32_t format, void* streamData);
    /* 22: writes an editable dictionary as a binary image. buffer null: only
     * *size is set to the image size; otherwise *size is the capacity on
     * entry and the image size on return. flags: LEXO_WRITE_*. Codes:
     * LEXO_E_NULL_POINTER; LEXO_E_INVALID_ARG (both flags of a pair);
     * LEXO_E_READ_ONLY; LEXO_E_NO_BYTESWAP (binary data in the other byte
     * order); LEXO_E_FAILED (buffer below 32 bytes); the memory block's
     * failure when the buffer is too small; LEXO_E_OUT_OF_MEMORY. */
    ResultCode (*DctWriteBinary)(SafeHandle dct, void* buffer, uint32_t* size, uint32_t flags);
    /* 23: lists the sub-dictionaries in list order in one block (give it
     * back with DctFreeSubDcts); no sub-dictionary: null and 0. Codes:
     * LEXO_E_NULL_POINTER; LEXO_E_OUT_OF_MEMORY. */
    ResultCode (*DctGetSubDcts)(SafeHandle dct, SubDctDesc** descs, uint32_t* count);
    /* 24: frees the block of DctGetSubDcts; count 0 does nothing. */
    ResultCode (*DctFreeSubDcts)(SafeHandle dct, SubDctDesc* descs, uint32_t count);
    /* 25: the value the last host callback (Notify, ReadStream, WriteStream)
     * made for this dictionary returned; 0 before any. DctWriteStream runs
     * beside other readers and stores its callbacks' last value when the
     * write ends. */
    ResultCode (*DctGetNotifyResult)(SafeHandle dct, uint32_t* result);

    /* 26: opens an iterator (its buffers come from instance's heap) on dct,
     * positioned on the first key. While it is open the dictionary refuses
     * close (LEXO_E_ITER_OPEN), and an editable one also add, remove and
     * read-stream. Codes: InitRsrcFunction's
     * failure; LEXO_E_NULL_POINTER; validation failures of dct;
     * LEXO_E_OUT_OF_MEMORY. */
    ResultCode (*DctIterOpen)(HostInstance instance, SafeHandle dct, SafeHandle* iter);
    /* 27: closes the iterator. */
    ResultCode (*DctIterClose)(SafeHandle iter);
    /* 28: *ended = 1 once the iterator has passed the last key, else 0. */
    ResultCode (*DctIterAtEnd)(SafeHandle iter, uint32_t* ended);
    /* 29: the current key, its entries in the current sub-dictionary, their
     * number and whether the key opens a new sub-dictionary (1 only on the
     * first get of that key); any pointer may be null. The first get of a
     * key reads what it asks for; later gets on the same key return that.
     * All of it stays the iterator's until its next Next, Reset or Close.
     * Codes: LEXO_E_ITER_ENDED; LEXO_E_OUT_OF_MEMORY; LEXO_E_INVALID_ENTRY;
     * LEXO_E_CORRUPT_BUFFER. */
    ResultCode (*DctIterGet)(SafeHandle iter, const LexoWChar** key, const DctEntry** entries,
                             uint32_t* count, uint32_t* newSubDct);
    /* 30: steps to the next key; past the last one it sets the end (not an
     * error). Codes: LEXO_E_ITER_ENDED when already ended. */
    ResultCode (*DctIterNext)(SafeHandle iter);
    /* 31: back to the first key, also after the end. */
    ResultCode (*DctIterReset)(SafeHandle iter);

    /* 32: *mask = 0xFFFFFFFF ("any" in a filter). Codes: LEXO_E_NULL_POINTER. */
    ResultCode (*GetFullMask)(uint32_t* mask);
    /* 33: *scrambled = 1 when the first four bytes of buffer are the
     * scrambled-envelope magic "_QVS", else 0. buffer needs at least four
     * readable bytes; for an image as DctWriteBinary writes it, test 32
     * bytes in. Codes: LEXO_E_NULL_POINTER. */
    ResultCode (*DctIsScrambled)(const void* buffer, uint32_t* scrambled);
} LexoInterface;

/* The one export. Stores the address of the constant interface table
 * through table (the same address on every call). version: any value whose
 * low 8 bits are zero; otherwise LEXO_E_NOT_SUPPORTED and nothing is
 * written. A null table gives LEXO_E_NULL_POINTER. */
LEXO_API ResultCode lexo_GetInterface(uint32_t version, const LexoInterface** table);

#ifdef __cplusplus
}
#endif

#endif /* LEXO_LEXO_H */
