/* Reading a command line's arguments: numbers, sizes and channel ids. */
#ifndef SIM_PARSE_H
#define SIM_PARSE_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "words.h"

namespace sim
{

/* Numbers in decimal or, after 0x, hexadecimal; the signed ones may start
 * with '-'.  Anything else, or a value out of range, is an input_error. */
uint32_t parse_u32(const std::string &word);
int32_t parse_i32(const std::string &word);
uint64_t parse_u64(const std::string &word);

/* "1280x720", in decimal */
struct pic_size {
	uint32_t width;
	uint32_t height;
};
pic_size parse_size(const std::string &word);

/* A record field: a number, or a channel's name (vpu0..vpu3 as a source;
 * enc0..enc7, vou, aux as a destination), or none for 0. */
uint32_t parse_src_id(const std::string &word);
uint32_t parse_dst_id(const std::string &word);
/* The same taken from the front of a: one word, or a driver's name and
 * its channel by number or id (vpu 0, enc 5, enc 0x105); the words taken
 * are removed. */
uint32_t take_src_id(std::vector<std::string> &a);
uint32_t take_dst_id(std::vector<std::string> &a);

/* "0x100 (vpu0)", "0x500 (vou)", "0 (none)", "0x104" */
std::string src_id_text(uint32_t id);
std::string dst_id_text(uint32_t id);
/* A binding record, "{src 0x100, dst 0}", or with the channels named:
 * "{src 0x100 (vpu0), dst 0 (none)}". */
std::string bind_record_text(uint32_t src, uint32_t dst, bool named);

/* "0x1f" (0 as "0"); "0x0000001f"; "0x000000000000001f" */
std::string hex(uint64_t value);
std::string hex32(uint32_t value);
std::string hex64(uint64_t value);

} /* namespace sim */

#endif /* SIM_PARSE_H */
