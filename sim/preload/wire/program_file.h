/*
 * What the launcher asks of PROGRAM before it starts it: the file execvp
 * would run, and what kind of ELF program that is, which decides how its
 * calls can reach the machine.
 */
#ifndef SIM_PRELOAD_PROGRAM_FILE_H
#define SIM_PRELOAD_PROGRAM_FILE_H

#include <cstdint>
#include <string>

namespace program_file
{

/* The file execvp would run for name, searched in PATH; empty when there
 * is none. */
std::string find(const std::string &name);

struct kind {
	unsigned char elf_class; /* ELFCLASS32 or ELFCLASS64 */
	uint16_t machine;	 /* e_machine, in the file's byte order */
	bool is_static;		 /* names no dynamic linker */
};

/* The kind of the ELF program open at fd: false when it is no ELF file. */
bool kind_of(int fd, kind *k);

/* The sanitizer's runtime that an ELF program (named as for find) of the
 * launcher's own word size links (libasan.so.N), by the name it gives:
 * the runtime must be the first library of the process, before any
 * preload, or it stops the program at its start.  Empty when there is
 * none. */
std::string sanitizer_runtime(const std::string &name);

} /* namespace program_file */

#endif /* SIM_PRELOAD_PROGRAM_FILE_H */
