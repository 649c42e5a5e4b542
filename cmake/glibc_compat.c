/* Linked into the Linux release programs only (make dist).
 *
 * The C++ runtime and its unwinder are linked in statically, and they refer
 * to two functions of C libraries newer than many desktops have: the
 * release programs would refuse to start there. The link sends those
 * references here instead (-Wl,--wrap=NAME), to the same work done with
 * older functions, so that the programs need no more than C library 2.34:
 *
 * - arc4random (2.36), which random_device uses (the programs do not):
 *   the kernel's source through getrandom (2.25);
 * - _dl_find_object (2.35), with which the unwinder finds the frame tables
 *   of the code a C++ exception passes through: found by walking the loaded
 *   objects with dl_iterate_phdr (2.2.5), as the unwinder itself does on
 *   older C libraries. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <link.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/random.h>

uint32_t __wrap_arc4random(void);

uint32_t __wrap_arc4random(void) {
  uint32_t value = 0;
  unsigned char* at = (unsigned char*)&value;
  size_t got = 0;
  while (got < sizeof value) {
    ssize_t r = getrandom(at + got, sizeof value - got, 0);
    if (r < 0 && errno == EINTR) continue;
    /* arc4random cannot fail; neither may this. */
    if (r <= 0) abort();
    got += (size_t)r;
  }
  return value;
}

int __wrap__dl_find_object(void* pc, struct dl_find_object* result);

struct object_search {
  uintptr_t pc;
  struct dl_find_object* result;
  int found;
};

/* Fills the result from the loaded object whose segments hold the address,
 * and stops the walk there. */
static int look_at_object(struct dl_phdr_info* info, size_t size, void* data) {
  (void)size;
  struct object_search* search = data;
  uintptr_t low = UINTPTR_MAX;
  uintptr_t high = 0;
  int holds_pc = 0;
  void* eh_frame = NULL;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)* segment = &info->dlpi_phdr[i];
    uintptr_t start = info->dlpi_addr + segment->p_vaddr;
    if (segment->p_type == PT_LOAD) {
      uintptr_t end = start + segment->p_memsz;
      if (search->pc >= start && search->pc < end) holds_pc = 1;
      if (start < low) low = start;
      if (end > high) high = end;
    } else if (segment->p_type == PT_GNU_EH_FRAME) {
      eh_frame = (void*)start;
    }
  }
  if (!holds_pc) return 0;
  search->result->dlfo_flags = 0;
  search->result->dlfo_map_start = (void*)low;
  search->result->dlfo_map_end = (void*)high;
  search->result->dlfo_link_map = NULL;
  search->result->dlfo_eh_frame = eh_frame;
  search->found = 1;
  return 1;
}

int __wrap__dl_find_object(void* pc, struct dl_find_object* result) {
  struct object_search search = {(uintptr_t)pc, result, 0};
  dl_iterate_phdr(look_at_object, &search);
  return search.found ? 0 : -1;
}
