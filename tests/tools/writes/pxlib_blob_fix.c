/* Opening a .MB for reading, in place of pxlib's own PX_set_blob_file.
 *
 * pxlib 0.6.8 (Debian 12) reads the header of every block of the blob file, 12 bytes, into a
 * 9-byte variable on the stack while it builds its list of blocks (build_mb_block_list); the
 * stack protector then aborts the program ("stack smashing detected") on every .MB there is.
 * Reading blobs does not need that list, so this definition opens the file the way pxlib does
 * but leaves the list out. Linked into the program that calls PX_set_blob_file, it is found
 * before the library's. */
#include <paradox.h>
#include <stdio.h>
#include <sys/types.h>

/* pxlib's own functions, exported by the library but declared only in its private headers */
pxstream_t *px_stream_new_file(pxdoc_t *pxdoc, int mode, int close, FILE *fp);
mbhead_t *get_mb_head(pxblob_t *pxblob, pxstream_t *pxs);
ssize_t px_mb_read(pxblob_t *p, pxstream_t *dummy, size_t len, void *buffer);
int px_mb_seek(pxblob_t *p, pxstream_t *dummy, long offset, int whence);
long px_mb_tell(pxblob_t *p, pxstream_t *dummy);

int PX_set_blob_file(pxdoc_t *pxdoc, const char *filename)
{
    if (pxdoc == NULL || pxdoc->px_stream == NULL || pxdoc->px_blob != NULL)
        return -1;
    FILE *fp = fopen(filename, "rb");
    if (fp == NULL)
        return -1;
    pxblob_t *blob = PX_new_blob(pxdoc); /* zeroed, and set as pxdoc->px_blob */
    pxstream_t *stream = blob ? px_stream_new_file(pxdoc, pxfFileRead, 1, fp) : NULL;
    if (stream == NULL) {
        fclose(fp);
        return -1;
    }
    blob->mb_stream = stream;
    blob->read = (size_t (*)(pxblob_t *, pxstream_t *, size_t, void *))px_mb_read;
    blob->seek = px_mb_seek;
    blob->tell = px_mb_tell;
    blob->mb_head = get_mb_head(blob, stream);
    return blob->mb_head ? 0 : -1;
}
