/*
 * svcbase.h - the host runtime layer that lexo runs on.
 *
 * lexo takes memory, handle checks, per-object locks, memory-block cursors,
 * per-instance resource contexts and the texts of generic result codes from
 * this layer. A host opens an instance (svcbase_InstanceOpen), hands the
 * instance to the component's creating operations, and closes it when every
 * object created for it is gone.
 *
 * Plain C99; every function may be called from any thread.
 *
 * Result codes: a ResultCode with bit 31 set is a failure. The failures of
 * this layer carry module id 0x1F (0x01F00000) and bit 13 (0x2000); they are
 * the SVCBASE_E_* values below and qv_ErrorGetString explains them.
 */
#ifndef SVCBASE_SVCBASE_H
#define SVCBASE_SVCBASE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define SVCBASE_API __declspec(dllimport)
#elif defined(__GNUC__)
#define SVCBASE_API __attribute__((visibility("default")))
#else
#define SVCBASE_API
#endif

/* A 32-bit result code: bit 31 set means failure; success is tested as
 * bit 31 clear, never as equality with 0. */
typedef uint32_t ResultCode;

/* An object handle, passed by value: a pointer-sized word and the object's
 * type tag. For handles made by svcbase_HandleIssue the word is opaque (it
 * names the object's lock slot and its generation, not the record). */
typedef struct SafeHandle {
    void* Pointer;
    uint32_t Tag;
} SafeHandle;

/* The host's two-word instance handle, filled by svcbase_InstanceOpen. */
typedef struct HostInstance {
    uint32_t Word0;
    uint32_t Word1;
} HostInstance;

/* The per-instance resource context. Magic is 7777 while the instance is
 * open; Heap is the heap handle that every allocation made for objects of
 * the instance goes to. The context is owned by this layer; callers never
 * free it. Private fields follow. */
typedef struct RsrcContext {
    uint16_t Magic;
    void* Heap;
} RsrcContext;

/* The value of RsrcContext.Magic in an open instance. */
#define SVCBASE_RSRC_MAGIC 7777u

/* An object's lock: four words that name a re-entrant reader-writer lock of
 * this layer. Filled by srvspi_SecOpen; owned by the caller (it lives inside
 * the object it protects); copies name the same lock. */
typedef struct LockRecord {
    uint32_t Word[4];
} LockRecord;

/* A memory-block cursor over a caller's buffer, or a counting cursor when
 * the buffer is null. Owned by the caller; fields are private. */
typedef struct Memblock {
    unsigned char* Buffer;
    uint32_t Capacity;
    uint32_t Used;
} Memblock;

/* Failure codes of this layer. */
#define SVCBASE_E_INVALID_INSTANCE ((ResultCode)0x81F02001u) /* instance never opened or closed */
#define SVCBASE_E_NULL_POINTER     ((ResultCode)0x81F02002u) /* a required pointer is null */
#define SVCBASE_E_INVALID_HANDLE   ((ResultCode)0x81F02003u) /* not a live object of that type */
#define SVCBASE_E_INVALID_LOCK     ((ResultCode)0x81F02004u) /* not an open lock of that tag */
#define SVCBASE_E_OUT_OF_MEMORY    ((ResultCode)0x81F02005u) /* the layer's own allocation failed */
#define SVCBASE_E_MEMBLOCK_FULL    ((ResultCode)0x81F02006u) /* cursor would pass the capacity */
#define SVCBASE_E_INVALID_ARG      ((ResultCode)0x81F02007u) /* e.g. alignment 0 */
#define SVCBASE_E_LOCK_UPGRADE     ((ResultCode)0x81F02008u) /* exclusive hold asked by a thread holding it shared */
#define SVCBASE_E_LOCK_HELD        ((ResultCode)0x81F02009u) /* sole hold asked by a thread already holding it */
#define SVCBASE_E_LOCK_DEPTH       ((ResultCode)0x81F0200Au) /* one thread holds too many locks at once */

/* ---- Resource context ------------------------------------------------- */

/* Stores the context of an open instance through ctx. An instance that was
 * never opened or was closed gives SVCBASE_E_INVALID_INSTANCE and nothing is
 * written; a null ctx gives SVCBASE_E_NULL_POINTER. */
SVCBASE_API ResultCode InitRsrcFunction(HostInstance instance, RsrcContext** ctx);

/* ---- Heap --------------------------------------------------------------
 * Thread-safe. Every block is counted as live until it is freed
 * (svcbase_HeapLiveBlocks). Failures can be injected (svcbase_HeapFailAfter).
 * Small blocks come from a cache of the calling thread, so that threads
 * allocating and freeing them on one heap write no memory in common; a
 * block may be freed on any thread. Blocks from 1 MiB on are mappings of
 * their own (except under AddressSanitizer), which heap_Realloc grows in
 * place or moves without copying: an array grown by fixed steps costs time
 * in proportion to its size. */

/* A block of size bytes (size 0 gives a valid, distinct block), or null. */
SVCBASE_API void* heap_Alloc(void* heap, uint32_t size);
/* A zero-filled block of count * size bytes, or null (also on overflow). */
SVCBASE_API void* heap_Calloc(void* heap, uint32_t count, uint32_t size);
/* Moves block to a block of size bytes and returns it; a null block
 * allocates. On failure returns null and block stays valid and unchanged. */
SVCBASE_API void* heap_Realloc(void* heap, void* block, uint32_t size);
/* Frees block; a null block is harmless. Always succeeds. */
SVCBASE_API ResultCode heap_Free(void* heap, void* block);

/* ---- Safe handles ------------------------------------------------------ */

/* Fills buffer with the null handle (null pointer, tag 0) and returns buffer. */
SVCBASE_API SafeHandle* safeh_GetNullHandle(SafeHandle* buffer);
/* Succeeds when pointer is the start of a live heap block of at least size
 * bytes and tag equals expectedTag; else SVCBASE_E_INVALID_HANDLE. Decided
 * from this layer's own records: the memory at pointer is never read. */
SVCBASE_API ResultCode safeh_HandleCheck(void* pointer, uint32_t tag, uint32_t expectedTag, uint32_t size);
/* Non-zero when both handles carry the same pointer and the same tag. */
SVCBASE_API uint32_t safeh_HandlesEqual(SafeHandle a, SafeHandle b);

/* ---- Locks -------------------------------------------------------------
 * Re-entrant reader-writer locks: the thread that holds a lock may take it
 * again and must release it as often as it took it. A lock is held either
 * exclusively (srvspi_SecLock) or shared (srvspi_SecLockShared) by any
 * number of threads; readers do not write memory that other readers read,
 * so shared holds on all cores do not slow each other down. Writers are
 * never starved: once a writer waits, new readers wait behind it (a thread
 * that already holds the lock shared is not new: its nested shared request
 * is granted at once). A thread that holds a lock exclusively may take it
 * shared as well (it stays exclusive); a thread that holds it only shared
 * and asks for it exclusively is refused with SVCBASE_E_LOCK_UPGRADE
 * instead of waiting for itself. One thread may hold up to 16 different
 * locks at a time (SVCBASE_E_LOCK_DEPTH beyond). */

/* Opens a new lock for an object of the given tag and fills *lock. The
 * instance must be open. */
SVCBASE_API ResultCode srvspi_SecOpen(HostInstance instance, uint32_t tag, LockRecord* lock);
/* Closes the lock; afterwards every record that names it (and every object
 * handle issued for it) fails validation. The calling thread's exclusive
 * holds are all dropped; a caller that does not hold it waits until it
 * could take it exclusively, and threads waiting for it then fail with
 * SVCBASE_E_INVALID_LOCK. A caller that holds it only shared gets
 * SVCBASE_E_LOCK_UPGRADE and the lock stays open. */
SVCBASE_API ResultCode srvspi_SecClose(LockRecord* lock);
/* Takes the lock exclusively, waiting while another thread holds it in
 * either mode. */
SVCBASE_API ResultCode srvspi_SecLock(LockRecord lock);
/* Takes the lock shared, waiting only while a writer holds it or waits for
 * it. */
SVCBASE_API ResultCode srvspi_SecLockShared(LockRecord lock);
/* Releases one hold of the lock, in whichever mode it was taken; fails
 * when the calling thread does not hold it. */
SVCBASE_API ResultCode srvspi_SecUnlock(LockRecord lock);
/* Succeeds when the record names an open lock of that tag; a closed, forged
 * or foreign record gives SVCBASE_E_INVALID_LOCK. */
SVCBASE_API ResultCode srvspi_SecValidate(LockRecord lock, uint32_t tag);

/* ---- Object handles ----------------------------------------------------
 * A handle names one object for its whole life and never another: it
 * carries the lock's slot and generation (its Pointer is opaque: never
 * dereference it, only pass it back and compare it), so once the object's
 * lock is closed the handle fails every check for ever, whatever is later
 * allocated at the object's address or opened in the lock's slot. Checks
 * read only this layer's never-freed slots: stale, forged, mistyped handles
 * are refused without touching the memory of any object. Checking a handle
 * and taking its lock is one step (svcbase_HandleAcquire), and a holder's
 * object cannot be closed under it, so an object freed only after
 * svcbase_HandleRevoke is never reached through a handle again. */

/* Hold modes of svcbase_HandleAcquire. SOLE is exclusive and refused with
 * SVCBASE_E_LOCK_HELD when the calling thread holds the lock already in any
 * mode: for closes, which must not run inside an operation on the object. */
#define SVCBASE_HOLD_SHARED    0u
#define SVCBASE_HOLD_EXCLUSIVE 1u
#define SVCBASE_HOLD_SOLE      2u

/* Binds object (not null) and a word of the caller's to the open lock and
 * fills *handle with the object's handle (the lock's tag as Tag). Once per
 * lock: a second bind gives SVCBASE_E_INVALID_ARG. */
SVCBASE_API ResultCode svcbase_HandleIssue(LockRecord lock, void* object, uint32_t word, SafeHandle* handle);
/* Succeeds when handle is a live object handle whose tag is expectedTag,
 * else SVCBASE_E_INVALID_HANDLE. Stores the bound word and the context of
 * the instance the lock was opened for (either pointer may be null). Takes
 * no lock and writes no shared memory. */
SVCBASE_API ResultCode svcbase_HandleCheck(SafeHandle handle, uint32_t expectedTag, uint32_t* word,
                                           RsrcContext** context);
/* Checks the handle as svcbase_HandleCheck does and takes its lock in the
 * given mode, in one step; stores the bound object (null on failure). A
 * handle closed while this call waited gives SVCBASE_E_INVALID_HANDLE; the
 * refusals of the lock (SVCBASE_E_LOCK_UPGRADE, SVCBASE_E_LOCK_HELD,
 * SVCBASE_E_LOCK_DEPTH) are returned as they are. */
SVCBASE_API ResultCode svcbase_HandleAcquire(SafeHandle handle, uint32_t expectedTag, uint32_t mode, void** object);
/* Releases one hold taken by svcbase_HandleAcquire. */
SVCBASE_API ResultCode svcbase_HandleRelease(SafeHandle handle);
/* Ends the handle's life while the calling thread holds it exclusively:
 * the lock is closed (every hold of the caller dropped) and every later
 * check of the handle fails; the caller may then free the object. */
SVCBASE_API ResultCode svcbase_HandleRevoke(SafeHandle handle);

/* ---- Error texts ------------------------------------------------------- */

/* A constant, zero-terminated text for any code: this layer's own codes,
 * the component's 0x81E02xxx codes, and a generic text for the rest. The
 * extra word is not used. Never null; never freed by the caller. */
SVCBASE_API const char* qv_ErrorGetString(ResultCode code, uint32_t extra);

/* ---- Memory-block cursors ---------------------------------------------- */

/* A cursor at the start of buffer with the given capacity. With a null
 * buffer the cursor only counts: Alloc hands out null and never fails for
 * lack of room, and Read fails. */
SVCBASE_API ResultCode srvspi_MemblockInit(Memblock* block, uint32_t capacity, void* buffer);
/* Moves the cursor up to the next multiple of n (n a power of two or any
 * non-zero value) counted from the start. Skipped bytes are not written.
 * With a buffer, fails with SVCBASE_E_MEMBLOCK_FULL past the capacity. */
SVCBASE_API ResultCode srvspi_MemblockAlign(Memblock* block, uint32_t n);
/* Reserves the next n bytes and stores their address (null when counting);
 * with a buffer, fails with SVCBASE_E_MEMBLOCK_FULL past the capacity and
 * leaves the cursor unchanged. */
SVCBASE_API ResultCode srvspi_MemblockAlloc(Memblock* block, uint32_t n, void** address);
/* Stores the address of the next n bytes (n 0: the current address, no
 * move) and moves the cursor after them; address may be null. Fails with
 * SVCBASE_E_MEMBLOCK_FULL, cursor unchanged, when they pass the capacity. */
SVCBASE_API ResultCode srvspi_MemblockRead(Memblock* block, uint32_t n, void** address);
/* Stores the number of bytes from the start to the cursor. */
SVCBASE_API ResultCode srvspi_MemblockGetUsed(Memblock* block, uint32_t* used);

/* ---- Host side: instances and heap accounting --------------------------
 * Used by hosts, tests and tools; the component never calls them. */

/* Opens a new instance with its own heap and resource context. */
SVCBASE_API ResultCode svcbase_InstanceOpen(HostInstance* instance);
/* Closes the instance: its context loses its magic and InitRsrcFunction
 * refuses it from then on. Blocks still live in its heap stay allocated
 * (they are leaks of the caller) until the process ends. */
SVCBASE_API ResultCode svcbase_InstanceClose(HostInstance instance);
/* Number of blocks currently allocated from the instance's heap; 0 for an
 * unknown instance. */
SVCBASE_API uint32_t svcbase_HeapLiveBlocks(HostInstance instance);
/* Failure injection on the instance's heap: the next n allocation requests
 * (heap_Alloc, heap_Calloc, heap_Realloc) succeed and the one after fails;
 * with repeat non-zero every later one fails too; n < 0 switches injection
 * off. */
SVCBASE_API void svcbase_HeapFailAfter(HostInstance instance, int32_t n, uint32_t repeat);

#ifdef __cplusplus
}
#endif

#endif /* SVCBASE_SVCBASE_H */
