/* A host of lexo as an engine would be one: it maps a dictionary image
 * into memory, opens it read-only in place, puts a small user dictionary of
 * its own in front of it in a manager, looks up the UTF-8 words it is
 * given, and walks the image with an iterator.
 *
 *   lexo_host IMAGE [WORD...]
 *
 * The image comes from "lexo compile words.txt -o words.lexo". The read-only
 * open trusts the sizes and offsets an image declares, so a host that maps
 * a file it did not write checks it against the mapping's size first with
 * lexo_CheckImage (lexo::check), as this one does. */
#define _POSIX_C_SOURCE 200809L
#include <lexo/lexo.h>
#include <lexo/lexo_check.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#define FAILED(rc) (((rc) & 0x80000000u) != 0)

static const LexoInterface* lx;

/* Standard UTF-8 to the zero-terminated UTF-16 keys lexo compares;
 * characters beyond U+FFFF become surrogate pairs. 0 on malformed input. */
static int Utf8ToKey(const char* in, LexoWChar* out, size_t cap) {
    const unsigned char* p = (const unsigned char*)in;
    size_t n = 0;
    while (*p != 0) {
        unsigned long cp;
        int more;
        if (*p < 0x80) { cp = *p; more = 0; }
        else if ((*p & 0xE0) == 0xC0) { cp = *p & 0x1F; more = 1; }
        else if ((*p & 0xF0) == 0xE0) { cp = *p & 0x0F; more = 2; }
        else if ((*p & 0xF8) == 0xF0) { cp = *p & 0x07; more = 3; }
        else return 0;
        ++p;
        while (more-- > 0) {
            if ((*p & 0xC0) != 0x80) return 0;
            cp = (cp << 6) | (*p++ & 0x3F);
        }
        if (cp >= 0x10000) {
            if (n + 2 >= cap) return 0;
            cp -= 0x10000;
            out[n++] = (LexoWChar)(0xD800 + (cp >> 10));
            out[n++] = (LexoWChar)(0xDC00 + (cp & 0x3FF));
        } else {
            if (n + 1 >= cap) return 0;
            out[n++] = (LexoWChar)cp;
        }
    }
    out[n] = 0;
    return 1;
}

static void PrintKey(const LexoWChar* key) {
    /* Enough for the sample: ASCII as is, the rest as code units. */
    for (; *key != 0; ++key) {
        if (*key < 0x80) putchar((int)*key);
        else printf("\\u%04X", (unsigned)*key);
    }
}

static void PrintEntry(const DctEntry* e) {
    const char* data = (const char*)e->Data;
    if (e->Representation == LEXO_REPR_SZZ_STRING) {
        /* Zero-terminated strings, then one more zero. */
        uint32_t at = 0;
        while (at < e->DataSize && data[at] != 0) {
            printf(" /%s/", data + at);
            at += (uint32_t)strlen(data + at) + 1;
        }
    } else if (e->Representation == LEXO_REPR_SZ_STRING) {
        printf(" \"%s\"", data);
    } else {
        printf(" (%u bytes)", (unsigned)e->DataSize);
    }
}

static int Fail(const char* what, ResultCode rc) {
    fprintf(stderr, "lexo_host: %s: %s\n", what, lx->ErrorGetString(rc, 0));
    return 1;
}

static void ReportProblem(void* file, const char* problem) {
    fprintf(stderr, "%s: %s\n", (const char*)file, problem);
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: lexo_host IMAGE [WORD...]\n");
        return 2;
    }
    if (FAILED(lexo_GetInterface(0, &lx))) return 2;

    /* Map the image. Private, writable pages: a scrambled image is
     * unscrambled in place, and this way never in the file. */
    int fd = open(argv[1], O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size == 0) {
        perror(argv[1]);
        return 2;
    }
    size_t size = (size_t)st.st_size;
    void* image = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    close(fd);
    if (image == MAP_FAILED) {
        perror("mmap");
        return 2;
    }

    /* Every layer must lie inside the mapping before anything reads it. */
    LexoImageFacts facts;
    ResultCode rc = lexo_CheckImage(image, size, LEXO_CHECK_LAYOUT, &facts, ReportProblem, argv[1]);
    if (FAILED(rc)) return Fail("check the image", rc);
    if (!facts.OpensHere) {
        fprintf(stderr, "%s: written for another host (%s, %u-byte characters)\n", argv[1],
                facts.BigEndian ? "big-endian" : "little-endian", (unsigned)facts.CharWidth);
        return 2;
    }

    HostInstance inst;
    if (FAILED(svcbase_InstanceOpen(&inst))) return 2;
    int status = 0;
    SafeHandle base, user, mgr;

    /* The image, read-only in place: nothing is copied; the mapping must
     * stay until DctClose. */
    rc = lx->DctOpen(inst, image, LEXO_OPEN_READONLY, NULL, NULL, &base);
    if (FAILED(rc)) return Fail("open the image", rc);
    DctInfo info;
    if (!FAILED(lx->DctGetInfo(base, &info))) {
        printf("dictionary: ");
        if (info.Name != NULL) PrintKey(info.Name);
        printf("\n");
        lx->DctFreeInfo(base, &info);
    }

    /* The user's own words, editable, searched first. */
    rc = lx->DctOpen(inst, NULL, 0, NULL, NULL, &user);
    if (FAILED(rc)) return Fail("open the user dictionary", rc);
    static const char mine[] = "t ow0 m ey1 t ow0\0";
    DctEntry e = {LEXO_CONTENT_BROAD_NARROWS, LEXO_REPR_SZZ_STRING, -1, "en-US", NULL, NULL, mine, sizeof mine};
    LexoWChar key[256];
    Utf8ToKey("tomato", key, 256);
    rc = lx->DctAdd(user, key, &e, 1);
    if (FAILED(rc)) return Fail("add to the user dictionary", rc);

    rc = lx->DctMgrOpen(inst, &mgr);
    if (!FAILED(rc)) rc = lx->DctMgrAdd(mgr, base, 0);
    if (!FAILED(rc)) rc = lx->DctMgrAdd(mgr, user, 1);
    if (FAILED(rc)) return Fail("set up the manager", rc);

    for (int i = 2; i < argc; ++i) {
        if (!Utf8ToKey(argv[i], key, 256)) {
            fprintf(stderr, "lexo_host: not UTF-8: %s\n", argv[i]);
            status = 1;
            continue;
        }
        DctEntry* found;
        uint32_t count;
        SafeHandle from;
        rc = lx->DctMgrLookup(mgr, key, NULL, &found, &count, &from);
        if (rc == LEXO_E_NOT_FOUND) {
            printf("%s: not found\n", argv[i]);
            status = 1;
            continue;
        }
        if (FAILED(rc)) return Fail("look up", rc);
        printf("%s (%s):", argv[i], from.Pointer == user.Pointer ? "user" : "image");
        for (uint32_t j = 0; j < count; ++j) PrintEntry(&found[j]);
        printf("\n");
        lx->DctFreeData(from, found, count);
    }

    /* Every key of the image, sub-dictionary by sub-dictionary. */
    SafeHandle iter;
    rc = lx->DctIterOpen(inst, base, &iter);
    if (FAILED(rc)) return Fail("open an iterator", rc);
    uint32_t ended = 0, keys = 0, subs = 0, entries = 0;
    while (!FAILED(lx->DctIterAtEnd(iter, &ended)) && !ended) {
        const LexoWChar* k;
        const DctEntry* es;
        uint32_t count, fresh;
        rc = lx->DctIterGet(iter, &k, &es, &count, &fresh);
        if (FAILED(rc)) return Fail("iterate", rc);
        subs += fresh;
        keys += 1;
        entries += count;
        lx->DctIterNext(iter);
    }
    lx->DctIterClose(iter);
    printf("image: %u sub-dictionaries, %u keys, %u entries\n", (unsigned)subs, (unsigned)keys, (unsigned)entries);

    lx->DctMgrClose(mgr);
    lx->DctClose(user);
    lx->DctClose(base);
    munmap(image, size);
    uint32_t live = svcbase_HeapLiveBlocks(inst);
    printf("live blocks after close: %u\n", (unsigned)live);
    if (FAILED(svcbase_InstanceClose(inst)) || live != 0) return 3;
    return status;
}
