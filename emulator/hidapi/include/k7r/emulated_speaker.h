/* Introspection of the emulated speaker (libk7r-emulated-speaker.so).
 *
 * A test that runs with the library preloaded asks it what the host did, without linking it:
 *
 *   typedef const struct k7r_emu_interface* (*get_fn)(void);
 *   get_fn get = (get_fn)dlsym(RTLD_DEFAULT, K7R_EMU_INTERFACE_SYMBOL);
 *   const struct k7r_emu_interface* emu = get ? get() : NULL;   (NULL: not preloaded)
 *
 * Every function is thread-safe. Counters and the first violation cover the time since the
 * process started or since the last reset(); the image is the one the most recently opened
 * speaker received.
 */
#ifndef K7R_EMULATED_SPEAKER_H
#define K7R_EMULATED_SPEAKER_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define K7R_EMU_INTERFACE_SYMBOL "k7r_emu_get_interface"
#define K7R_EMU_INTERFACE_VERSION 2

struct k7r_emu_counters {
  unsigned long inits;        /* hid_init calls */
  unsigned long exits;        /* hid_exit calls */
  unsigned long enumerations; /* hid_enumerate calls */
  unsigned long opens;        /* hid_open / hid_open_path calls that returned a device */
  unsigned long failed_opens; /* ... that returned NULL */
  unsigned long closes;       /* hid_close calls on open devices */
  unsigned long writes;       /* hid_write calls */
  unsigned long reads;        /* hid_read / hid_read_timeout calls */
  unsigned long answers;      /* answers delivered by a read (full or short) */
};

struct k7r_emu_interface {
  int version; /* K7R_EMU_INTERFACE_VERSION */

  /* Zeroes the counters, forgets the violation and the received image. Open devices stay open
   * and keep their own progress. */
  void (*reset)(void);

  void (*counters)(struct k7r_emu_counters* out);

  /* 1 once the host has broken the protocol (or misused a handle), else 0. */
  int (*violated)(void);

  /* Copies the first violation's text, NUL-terminated and cut to size; returns its full
   * length (0: none). */
  size_t (*violation)(char* buffer, size_t size);

  /* Image bytes received so far by the most recently opened speaker. */
  size_t (*image_size)(void);

  /* Copies up to size bytes of that image; returns how many were copied. */
  size_t (*image)(unsigned char* buffer, size_t size);

  /* Image length announced in CMD_UPDATE_APROM, or -1 when none has arrived. */
  long long (*image_declared_length)(void);

  /* 1 when every image byte has arrived and the last packet's answer has been read. */
  int (*image_complete)(void);

  /* Configuration items that could not be understood at the last re-read, one per line, in
   * the same copy convention as violation(). */
  size_t (*config_errors)(char* buffer, size_t size);

  /* Version 2. The distinct time-outs (ms) that reads asked for, in the order first asked
   * (-1: a blocking read; at most 16 are kept). Copies up to size of them to out (which may be
   * NULL) and returns how many there are. */
  size_t (*read_timeouts)(int* out, size_t size);
};

const struct k7r_emu_interface* k7r_emu_get_interface(void);

#ifdef __cplusplus
}
#endif

#endif /* K7R_EMULATED_SPEAKER_H */
