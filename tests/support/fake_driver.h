/*
 * The recording fake driver: an operation table per channel whose entries
 * append each call, with the tables it received, to one shared call log
 * and return a code the test chose.  getbind entries report a peer table
 * the test chose.
 */
#ifndef TESTS_FAKE_DRIVER_H
#define TESTS_FAKE_DRIVER_H

#include <string>
#include <vector>

#include "media_process.h"

namespace fake
{

/* One fake channel: its table comes first, so the table's address is the
 * channel's. */
struct src_chan {
	media_src_ops ops;
	std::string name;
	int32_t bind_ret = 0;
	int32_t unbind_ret = 0;
	int32_t getbind_ret = 0;
	int32_t bind_aux_ret = 0;
	const media_dst_ops *peer = nullptr; /* what getbind reports */
	/* A careless driver: getbind fills its place even when it fails, so
	 * that a caller reading it after a failure shows. */
	bool fill_on_error = false;
};

struct dst_chan {
	media_dst_ops ops;
	std::string name;
	int32_t bind_ret = 0;
	int32_t unbind_ret = 0;
	int32_t getbind_ret = 0;
	const media_src_ops *peer = nullptr;
	bool fill_on_error = false;
};

/* The fake drivers: four sources "vpu0".."vpu3", eight encoder
 * destinations "enc0".."enc7", "vou" and "aux".  Every call lands in
 * calls() as "<channel>.<entry>(<args>)", where each table argument is
 * written by its channel's name ("null" for none, "?" for a table no fake
 * channel owns). */
struct driver {
	src_chan vpu[MEDIA_VPU_CHAN_NUM];
	dst_chan enc[MEDIA_ENC_CHAN_NUM];
	dst_chan vou;
	dst_chan aux;
	std::vector<std::string> calls;

	driver();
	~driver();
	driver(const driver &) = delete;
	driver &operator=(const driver &) = delete;

	/* Registers source n / destination id with the module. */
	int32_t register_src(unsigned n, uint32_t w, uint32_t h);
	int32_t register_dst(media_chan_id id, uint32_t w, uint32_t h);
	dst_chan &dst(media_chan_id id);

	std::string name_of(const media_src_ops *ops) const;
	std::string name_of(const media_dst_ops *ops) const;
};

/* The driver that the entries record into (one at a time). */
driver *current();

} /* namespace fake */

#endif /* TESTS_FAKE_DRIVER_H */
