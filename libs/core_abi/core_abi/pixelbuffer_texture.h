/* A pixel-buffer texture as the UI hands it to the core: the "native pointer" given to
 * session_register_pixelbuffer_texture points to this record. The core calls `submit`
 * with each new frame of the display, from any thread, until the texture is withdrawn
 * (a pointer of 0); `submit` copies the pixels before it returns. */
#ifndef CORE_ABI_PIXELBUFFER_TEXTURE_H
#define CORE_ABI_PIXELBUFFER_TEXTURE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct glim_pixelbuffer_texture {
  void* ctx;
  /* BGRA rows of `stride` bytes. */
  void (*submit)(void* ctx, const uint8_t* bgra, int32_t width, int32_t height, int32_t stride);
} glim_pixelbuffer_texture;

#ifdef __cplusplus
}
#endif

#endif
