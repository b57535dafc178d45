/* Binding: checks, the order of the drivers' entries, roll-back, queries
 * from either end and unbinding. */
#include <string>
#include <vector>

#include "media_manage/media_manage.h"
#include "support/fake_driver.h"
#include "support/host_fixture.h"

static bool operator==(const media_bind_param &a, const media_bind_param &b)
{
	return a.src == b.src && a.dst == b.dst;
}

/* Found by GoogleTest next to the record's type. */
void PrintTo(const media_bind_param &p, std::ostream *os)
{
	*os << std::hex << "{src 0x" << p.src << ", dst 0x" << p.dst << "}";
}

namespace
{

using calls_t = std::vector<std::string>;

/* The table-driven tests reload the module for every case. */
using MediaBind = HostTest;
using MediaGetbind = HostTest;
using MediaUnbind = HostTest;
using MediaUnbindDst = HostTest;

/* Each case starts from a freshly loaded module and an empty log. */
void fresh_module()
{
	host_reset();
	ASSERT_EQ(host_module_load(), 0);
	host_log_clear();
}

/* Every channel registered and complete at 640x480; the auxiliary
 * destination, which has no size rule, at 0x0. */
void full_graph(fake::driver &d)
{
	for (unsigned n = 0; n < MEDIA_VPU_CHAN_NUM; n++)
		ASSERT_EQ(d.register_src(n, 640, 480), 0);
	for (unsigned n = 0; n < MEDIA_ENC_CHAN_NUM; n++)
		ASSERT_EQ(d.register_dst(MEDIA_CHAN_BASE + n, 640, 480), 0);
	ASSERT_EQ(d.register_dst(MEDIA_DST_VOU, 640, 480), 0);
	ASSERT_EQ(d.register_dst(MEDIA_DST_AUX, 0, 0), 0);
}

std::string masked_log()
{
	return mask_line_numbers(host_log());
}

const char size_line_640x480_320x240[] =
	"<7>check_bind_legality #: SRC:[w 640][h 480] DST:[w 320][h 240]\n";

/* ---- media_bind ------------------------------------------------------- */

struct bind_case {
	const char *what;
	void (*setup)(fake::driver &); /* on top of full_graph */
	media_chan_id src, dst;
	int32_t ret;
	calls_t calls;
	std::string log;
};

void run_bind_cases(const std::vector<bind_case> &cases)
{
	for (const bind_case &c : cases) {
		SCOPED_TRACE(c.what);
		fresh_module();
		fake::driver drv;
		full_graph(drv);
		if (c.setup)
			c.setup(drv);
		EXPECT_EQ(media_bind(c.src, c.dst), c.ret);
		EXPECT_EQ(drv.calls, c.calls);
		EXPECT_EQ(masked_log(), c.log);
	}
}

TEST_F(MediaBind, RefusedChecksCallNoEntry)
{
	run_bind_cases({
		{ "source unregistered",
		  [](fake::driver &) { media_src_unregister(0x101); },
		  0x101,
		  0x101,
		  MEDIA_ERR_BAD_CHAN,
		  {},
		  "" },
		{ "source width 0",
		  [](fake::driver &d) { d.register_src(1, 0, 480); },
		  0x101,
		  0x101,
		  MEDIA_ERR_BAD_CHAN,
		  {},
		  "" },
		{ "source height 0",
		  [](fake::driver &d) { d.register_src(1, 640, 0); },
		  0x101,
		  0x101,
		  MEDIA_ERR_BAD_CHAN,
		  {},
		  "" },
		{ "0x104 is no source",
		  nullptr,
		  0x104,
		  0x100,
		  MEDIA_ERR_BAD_CHAN,
		  {},
		  "" },
		{ "0x0ff is no source",
		  nullptr,
		  0x0ff,
		  0x100,
		  MEDIA_ERR_BAD_CHAN,
		  {},
		  "" },
		{ "0 is no source",
		  nullptr,
		  0,
		  0x100,
		  MEDIA_ERR_BAD_CHAN,
		  {},
		  "" },
		{ "0x108 is no destination",
		  nullptr,
		  0x100,
		  0x108,
		  MEDIA_ERR_BAD_CHAN,
		  {},
		  "" },
		{ "0x501 is no destination",
		  nullptr,
		  0x102,
		  0x501,
		  MEDIA_ERR_BAD_CHAN,
		  {},
		  "" },
		{ "encoder unregistered",
		  [](fake::driver &) { media_dst_unregister(0x103); },
		  0x100,
		  0x103,
		  MEDIA_ERR_BAD_CHAN,
		  {},
		  "" },
		{ "encoder width 0",
		  [](fake::driver &d) { d.register_dst(0x103, 0, 480); },
		  0x100,
		  0x103,
		  MEDIA_ERR_BAD_CHAN,
		  {},
		  "" },
		{ "VOU height 0",
		  [](fake::driver &d) { d.register_dst(0x500, 640, 0); },
		  0x102,
		  0x500,
		  MEDIA_ERR_BAD_CHAN,
		  {},
		  "" },
		{ "aux unregistered",
		  [](fake::driver &) { media_dst_unregister(0x600); },
		  0x100,
		  0x600,
		  MEDIA_ERR_BAD_CHAN,
		  {},
		  "" },
		{ "readiness before pairing: source",
		  [](fake::driver &) { media_src_unregister(0x102); },
		  0x102,
		  0x100,
		  MEDIA_ERR_BAD_CHAN,
		  {},
		  "" },
		{ "readiness before pairing: destination",
		  [](fake::driver &) { media_dst_unregister(0x500); },
		  0x100,
		  0x500,
		  MEDIA_ERR_BAD_CHAN,
		  {},
		  "" },
		/* VPU channel 2 and the VOU belong to each other; the sizes
		 * are equal, so only the pairing rule refuses. */
		{ "vpu2 to an encoder",
		  nullptr,
		  0x102,
		  0x100,
		  MEDIA_ERR_BIND_ILLEGAL,
		  {},
		  "" },
		{ "vpu2 to aux",
		  nullptr,
		  0x102,
		  0x600,
		  MEDIA_ERR_BIND_ILLEGAL,
		  {},
		  "" },
		{ "vpu0 to the VOU",
		  nullptr,
		  0x100,
		  0x500,
		  MEDIA_ERR_BIND_ILLEGAL,
		  {},
		  "" },
		{ "vpu3 to the VOU",
		  nullptr,
		  0x103,
		  0x500,
		  MEDIA_ERR_BIND_ILLEGAL,
		  {},
		  "" },
		{ "pairing is judged before sizes",
		  [](fake::driver &d) { d.register_dst(0x101, 320, 240); },
		  0x102,
		  0x101,
		  MEDIA_ERR_BIND_ILLEGAL,
		  {},
		  "" },
		{ "sizes differ",
		  [](fake::driver &d) { d.register_dst(0x101, 320, 240); },
		  0x100,
		  0x101,
		  MEDIA_ERR_BIND_ILLEGAL,
		  {},
		  size_line_640x480_320x240 },
		{ "heights differ",
		  [](fake::driver &d) { d.register_dst(0x107, 640, 240); },
		  0x103,
		  0x107,
		  MEDIA_ERR_BIND_ILLEGAL,
		  {},
		  "<7>check_bind_legality #: "
		  "SRC:[w 640][h 480] DST:[w 640][h 240]\n" },
		{ "widths differ",
		  [](fake::driver &d) { d.register_src(1, 720, 576); },
		  0x101,
		  0x104,
		  MEDIA_ERR_BIND_ILLEGAL,
		  {},
		  "<7>check_bind_legality #: "
		  "SRC:[w 720][h 576] DST:[w 640][h 480]\n" },
		{ "VOU sizes differ",
		  [](fake::driver &d) { d.register_dst(0x500, 720, 576); },
		  0x102,
		  0x500,
		  MEDIA_ERR_BIND_ILLEGAL,
		  {},
		  "<7>check_bind_legality #: "
		  "SRC:[w 640][h 480] DST:[w 720][h 576]\n" },
	});
}

TEST_F(MediaBind, CallsTheDriversInOrderAndRollsBack)
{
	run_bind_cases({
		{ "encoder, both accept",
		  nullptr,
		  0x100,
		  0x101,
		  0,
		  { "enc1.bind(vpu0,enc1)", "vpu0.bind(vpu0,enc1)" },
		  "" },
		{ "VOU, both accept",
		  nullptr,
		  0x102,
		  0x500,
		  0,
		  { "vou.bind(vpu2,vou)", "vpu2.bind(vpu2,vou)" },
		  "" },
		{ "last encoder",
		  nullptr,
		  0x103,
		  0x107,
		  0,
		  { "enc7.bind(vpu3,enc7)", "vpu3.bind(vpu3,enc7)" },
		  "" },
		/* The module keeps no binding: a repeated request reaches the
		 * drivers like any other, without a query first. */
		{ "already bound",
		  [](fake::driver &d) {
			  d.vpu[0].peer = &d.enc[1].ops;
			  d.enc[1].peer = &d.vpu[0].ops;
		  },
		  0x100,
		  0x101,
		  0,
		  { "enc1.bind(vpu0,enc1)", "vpu0.bind(vpu0,enc1)" },
		  "" },
		{ "aux: only bind_aux",
		  nullptr,
		  0x101,
		  0x600,
		  0,
		  { "vpu1.bind_aux(vpu1,aux)" },
		  "" },
		{ "aux: bind_aux's code returned",
		  [](fake::driver &d) { d.vpu[1].bind_aux_ret = -33; },
		  0x101,
		  0x600,
		  -33,
		  { "vpu1.bind_aux(vpu1,aux)" },
		  "" },
		{ "aux: no size rule",
		  [](fake::driver &d) { d.register_dst(0x600, 320, 240); },
		  0x103,
		  0x600,
		  0,
		  { "vpu3.bind_aux(vpu3,aux)" },
		  "" },
		{ "destination refuses",
		  [](fake::driver &d) { d.enc[1].bind_ret = -7; },
		  0x100,
		  0x101,
		  -7,
		  { "enc1.bind(vpu0,enc1)" },
		  "" },
		{ "destination refuses with a positive code",
		  [](fake::driver &d) { d.vou.bind_ret = 5; },
		  0x102,
		  0x500,
		  5,
		  { "vou.bind(vpu2,vou)" },
		  "" },
		{ "source refuses: one roll-back",
		  [](fake::driver &d) { d.vpu[0].bind_ret = -9; },
		  0x100,
		  0x101,
		  -9,
		  { "enc1.bind(vpu0,enc1)", "vpu0.bind(vpu0,enc1)",
		    "enc1.unbind(enc1)" },
		  "" },
		{ "source refuses, roll-back fails too",
		  [](fake::driver &d) {
			  d.vpu[0].bind_ret = -9;
			  d.enc[1].unbind_ret = -4;
		  },
		  0x100,
		  0x101,
		  -9,
		  { "enc1.bind(vpu0,enc1)", "vpu0.bind(vpu0,enc1)",
		    "enc1.unbind(enc1)" },
		  "" },
		{ "VOU: source refuses with a positive code",
		  [](fake::driver &d) {
			  d.vpu[2].bind_ret = 3;
			  d.vou.unbind_ret = 1;
		  },
		  0x102,
		  0x500,
		  3,
		  { "vou.bind(vpu2,vou)", "vpu2.bind(vpu2,vou)",
		    "vou.unbind(vou)" },
		  "" },
		/* A slot's table is its channel: what was registered under the
		 * id is what gets called. */
		{ "tables come from the slots",
		  [](fake::driver &d) {
			  media_src_register(0x101, &d.vpu[3].ops, 640, 480);
			  media_dst_register(0x102, &d.enc[6].ops, 640, 480);
		  },
		  0x101,
		  0x102,
		  0,
		  { "enc6.bind(vpu3,enc6)", "vpu3.bind(vpu3,enc6)" },
		  "" },
	});
}

/* ---- media_getbind ---------------------------------------------------- */

struct getbind_case {
	const char *what;
	void (*setup)(fake::driver &); /* on top of full_graph */
	media_bind_param in;
	int32_t ret;
	media_bind_param out;
	calls_t calls;
};

/* A table that no fake channel owns, as a driver might report for a
 * channel the module never heard of. */
const media_dst_ops stray_dst = {};
const media_src_ops stray_src = {};

TEST_F(MediaGetbind, AnswersFromEitherEnd)
{
	const getbind_case cases[] = {
		{ "neither end",
		  nullptr,
		  { 0, 0 },
		  MEDIA_ERR_BAD_PARAM,
		  { 0, 0 },
		  {} },
		{ "both ends",
		  nullptr,
		  { 0x100, 0x101 },
		  MEDIA_ERR_BAD_PARAM,
		  { 0x100, 0x101 },
		  {} },
		/* Source end. */
		{ "0x104 is no source",
		  nullptr,
		  { 0x104, 0 },
		  MEDIA_ERR_BAD_CHAN,
		  { 0x104, 0 },
		  {} },
		{ "source unregistered",
		  [](fake::driver &) { media_src_unregister(0x101); },
		  { 0x101, 0 },
		  MEDIA_ERR_BAD_CHAN,
		  { 0x101, 0 },
		  {} },
		{ "source height 0",
		  [](fake::driver &d) { d.register_src(1, 640, 0); },
		  { 0x101, 0 },
		  MEDIA_ERR_BAD_CHAN,
		  { 0x101, 0 },
		  {} },
		{ "source driver fails",
		  [](fake::driver &d) {
			  d.vpu[1].getbind_ret = -7;
			  d.vpu[1].peer = &d.enc[3].ops;
			  d.vpu[1].fill_on_error = true;
		  },
		  { 0x101, 0 },
		  -7,
		  { 0x101, 0 },
		  { "vpu1.getbind(vpu1)" } },
		{ "source bound to nothing",
		  nullptr,
		  { 0x100, 0 },
		  0,
		  { 0x100, 0 },
		  { "vpu0.getbind(vpu0)" } },
		{ "source bound to an encoder",
		  [](fake::driver &d) { d.vpu[0].peer = &d.enc[3].ops; },
		  { 0x100, 0 },
		  0,
		  { 0x100, 0x103 },
		  { "vpu0.getbind(vpu0)" } },
		{ "source bound to the VOU",
		  [](fake::driver &d) { d.vpu[2].peer = &d.vou.ops; },
		  { 0x102, 0 },
		  0,
		  { 0x102, 0x500 },
		  { "vpu2.getbind(vpu2)" } },
		{ "source bound to aux",
		  [](fake::driver &d) { d.vpu[3].peer = &d.aux.ops; },
		  { 0x103, 0 },
		  0,
		  { 0x103, 0x600 },
		  { "vpu3.getbind(vpu3)" } },
		/* The peer is found by its table alone, ready or not. */
		{ "peer encoder with width 0",
		  [](fake::driver &d) {
			  d.register_dst(0x104, 0, 480);
			  d.vpu[0].peer = &d.enc[4].ops;
		  },
		  { 0x100, 0 },
		  0,
		  { 0x100, 0x104 },
		  { "vpu0.getbind(vpu0)" } },
		{ "peer encoder unregistered meanwhile",
		  [](fake::driver &d) {
			  media_dst_unregister(0x105);
			  d.vpu[0].peer = &d.enc[5].ops;
		  },
		  { 0x100, 0 },
		  MEDIA_ERR_FAILED,
		  { 0x100, 0 },
		  { "vpu0.getbind(vpu0)" } },
		{ "peer table in no slot",
		  [](fake::driver &d) { d.vpu[1].peer = &stray_dst; },
		  { 0x101, 0 },
		  MEDIA_ERR_FAILED,
		  { 0x101, 0 },
		  { "vpu1.getbind(vpu1)" } },
		{ "shared table: lower encoder slot",
		  [](fake::driver &d) {
			  media_dst_register(0x102, &d.enc[6].ops, 640, 480);
			  d.vpu[0].peer = &d.enc[6].ops;
		  },
		  { 0x100, 0 },
		  0,
		  { 0x100, 0x102 },
		  { "vpu0.getbind(vpu0)" } },
		{ "shared table: encoder slot before the VOU",
		  [](fake::driver &d) {
			  media_dst_register(0x107, &d.vou.ops, 640, 480);
			  d.vpu[2].peer = &d.vou.ops;
		  },
		  { 0x102, 0 },
		  0,
		  { 0x102, 0x107 },
		  { "vpu2.getbind(vpu2)" } },
		{ "shared table: VOU slot before aux",
		  [](fake::driver &d) {
			  media_dst_register(0x500, &d.aux.ops, 640, 480);
			  d.vpu[1].peer = &d.aux.ops;
		  },
		  { 0x101, 0 },
		  0,
		  { 0x101, 0x500 },
		  { "vpu1.getbind(vpu1)" } },
		/* Destination end. */
		{ "0x108 is no destination",
		  nullptr,
		  { 0, 0x108 },
		  MEDIA_ERR_BAD_CHAN,
		  { 0, 0x108 },
		  {} },
		{ "destination unregistered",
		  [](fake::driver &) { media_dst_unregister(0x106); },
		  { 0, 0x106 },
		  MEDIA_ERR_BAD_CHAN,
		  { 0, 0x106 },
		  {} },
		{ "destination width 0",
		  [](fake::driver &d) { d.register_dst(0x500, 0, 480); },
		  { 0, 0x500 },
		  MEDIA_ERR_BAD_CHAN,
		  { 0, 0x500 },
		  {} },
		{ "destination driver fails",
		  [](fake::driver &d) {
			  d.enc[2].getbind_ret = -7;
			  d.enc[2].peer = &d.vpu[1].ops;
			  d.enc[2].fill_on_error = true;
		  },
		  { 0, 0x102 },
		  -7,
		  { 0, 0x102 },
		  { "enc2.getbind(enc2)" } },
		{ "destination bound to nothing",
		  nullptr,
		  { 0, 0x101 },
		  0,
		  { 0, 0x101 },
		  { "enc1.getbind(enc1)" } },
		{ "encoder bound",
		  [](fake::driver &d) { d.enc[7].peer = &d.vpu[3].ops; },
		  { 0, 0x107 },
		  0,
		  { 0x103, 0x107 },
		  { "enc7.getbind(enc7)" } },
		{ "VOU bound",
		  [](fake::driver &d) { d.vou.peer = &d.vpu[2].ops; },
		  { 0, 0x500 },
		  0,
		  { 0x102, 0x500 },
		  { "vou.getbind(vou)" } },
		{ "aux at 0x0 bound",
		  [](fake::driver &d) { d.aux.peer = &d.vpu[0].ops; },
		  { 0, 0x600 },
		  0,
		  { 0x100, 0x600 },
		  { "aux.getbind(aux)" } },
		{ "peer source with width 0",
		  [](fake::driver &d) {
			  d.register_src(1, 0, 480);
			  d.enc[0].peer = &d.vpu[1].ops;
		  },
		  { 0, 0x100 },
		  0,
		  { 0x101, 0x100 },
		  { "enc0.getbind(enc0)" } },
		{ "peer source unregistered meanwhile",
		  [](fake::driver &d) {
			  media_src_unregister(0x102);
			  d.enc[0].peer = &d.vpu[2].ops;
		  },
		  { 0, 0x100 },
		  MEDIA_ERR_FAILED,
		  { 0, 0x100 },
		  { "enc0.getbind(enc0)" } },
		{ "peer source table in no slot",
		  [](fake::driver &d) { d.enc[0].peer = &stray_src; },
		  { 0, 0x100 },
		  MEDIA_ERR_FAILED,
		  { 0, 0x100 },
		  { "enc0.getbind(enc0)" } },
		{ "shared source table: lower slot",
		  [](fake::driver &d) {
			  media_src_register(0x101, &d.vpu[3].ops, 640, 480);
			  d.enc[4].peer = &d.vpu[3].ops;
		  },
		  { 0, 0x104 },
		  0,
		  { 0x101, 0x104 },
		  { "enc4.getbind(enc4)" } },
	};
	for (const getbind_case &c : cases) {
		SCOPED_TRACE(c.what);
		fresh_module();
		fake::driver drv;
		full_graph(drv);
		if (c.setup)
			c.setup(drv);
		media_bind_param p = c.in;
		EXPECT_EQ(media_getbind(&p), c.ret);
		EXPECT_EQ(p, c.out);
		EXPECT_EQ(drv.calls, c.calls);
		EXPECT_EQ(host_log(), std::string());
	}
}

/* ---- media_unbind and media_unbind_dst -------------------------------- */

struct unbind_case {
	const char *what;
	void (*setup)(fake::driver &); /* on top of full_graph */
	media_chan_id id;
	int32_t ret;
	calls_t calls;
	std::string log;
};

TEST_F(MediaUnbind, CallsTheSourceWhetherBoundOrNot)
{
	const unbind_case cases[] = {
		{ "0x104 is no source",
		  nullptr,
		  0x104,
		  MEDIA_ERR_BAD_CHAN,
		  {},
		  "" },
		{ "0x0ff is no source",
		  nullptr,
		  0x0ff,
		  MEDIA_ERR_BAD_CHAN,
		  {},
		  "" },
		{ "source unregistered",
		  [](fake::driver &) { media_src_unregister(0x102); },
		  0x102,
		  MEDIA_ERR_BAD_CHAN,
		  {},
		  "" },
		{ "source width 0",
		  [](fake::driver &d) { d.register_src(2, 0, 480); },
		  0x102,
		  MEDIA_ERR_BAD_CHAN,
		  {},
		  "" },
		{ "source height 0",
		  [](fake::driver &d) { d.register_src(2, 640, 0); },
		  0x102,
		  MEDIA_ERR_BAD_CHAN,
		  {},
		  "" },
		{ "bound to nothing",
		  nullptr,
		  0x101,
		  0,
		  { "vpu1.unbind(vpu1)" },
		  "" },
		{ "bound: no query, no destination entry",
		  [](fake::driver &d) {
			  d.vpu[3].peer = &d.enc[5].ops;
			  d.enc[5].peer = &d.vpu[3].ops;
		  },
		  0x103,
		  0,
		  { "vpu3.unbind(vpu3)" },
		  "" },
		{ "the source's result is ignored",
		  [](fake::driver &d) { d.vpu[0].unbind_ret = -3; },
		  0x100,
		  0,
		  { "vpu0.unbind(vpu0)" },
		  "" },
	};
	for (const unbind_case &c : cases) {
		SCOPED_TRACE(c.what);
		fresh_module();
		fake::driver drv;
		full_graph(drv);
		if (c.setup)
			c.setup(drv);
		EXPECT_EQ(media_unbind(c.id), c.ret);
		EXPECT_EQ(drv.calls, c.calls);
		EXPECT_EQ(masked_log(), c.log);
	}
}

TEST_F(MediaUnbindDst, DetachesWhateverSourceTheDestinationNames)
{
	const unbind_case cases[] = {
		{ "0x108 is no destination",
		  nullptr,
		  0x108,
		  MEDIA_ERR_BAD_CHAN,
		  {},
		  "" },
		{ "0 is no destination",
		  nullptr,
		  0,
		  MEDIA_ERR_BAD_CHAN,
		  {},
		  "" },
		{ "encoder unregistered",
		  [](fake::driver &) { media_dst_unregister(0x103); },
		  0x103,
		  MEDIA_ERR_BAD_CHAN,
		  {},
		  "" },
		{ "encoder height 0",
		  [](fake::driver &d) { d.register_dst(0x103, 640, 0); },
		  0x103,
		  MEDIA_ERR_BAD_CHAN,
		  {},
		  "" },
		{ "VOU width 0",
		  [](fake::driver &d) { d.register_dst(0x500, 0, 480); },
		  0x500,
		  MEDIA_ERR_BAD_CHAN,
		  {},
		  "" },
		{ "query fails",
		  [](fake::driver &d) {
			  d.enc[2].getbind_ret = -7;
			  d.enc[2].peer = &d.vpu[1].ops;
			  d.enc[2].fill_on_error = true;
		  },
		  0x102,
		  -7,
		  { "enc2.getbind(enc2)" },
		  "<7>media_unbind_dst #: GET BIND FAIL[-7]" },
		{ "query names a source in no slot",
		  [](fake::driver &d) { d.enc[2].peer = &stray_src; },
		  0x102,
		  MEDIA_ERR_FAILED,
		  { "enc2.getbind(enc2)" },
		  "<7>media_unbind_dst #: GET BIND FAIL[-501]" },
		{ "no source bound",
		  nullptr,
		  0x102,
		  0,
		  { "enc2.getbind(enc2)" },
		  "" },
		{ "encoder bound",
		  [](fake::driver &d) { d.enc[2].peer = &d.vpu[1].ops; },
		  0x102,
		  0,
		  { "enc2.getbind(enc2)", "vpu1.unbind(vpu1)" },
		  "" },
		{ "the source's result is ignored",
		  [](fake::driver &d) {
			  d.vou.peer = &d.vpu[2].ops;
			  d.vpu[2].unbind_ret = -3;
		  },
		  0x500,
		  0,
		  { "vou.getbind(vou)", "vpu2.unbind(vpu2)" },
		  "" },
		{ "aux at 0x0 bound",
		  [](fake::driver &d) { d.aux.peer = &d.vpu[3].ops; },
		  0x600,
		  0,
		  { "aux.getbind(aux)", "vpu3.unbind(vpu3)" },
		  "" },
		/* The slot's table is called, the one the query named. */
		{ "shared source table",
		  [](fake::driver &d) {
			  media_src_register(0x100, &d.vpu[2].ops, 640, 480);
			  d.enc[6].peer = &d.vpu[2].ops;
		  },
		  0x106,
		  0,
		  { "enc6.getbind(enc6)", "vpu2.unbind(vpu2)" },
		  "" },
	};
	for (const unbind_case &c : cases) {
		SCOPED_TRACE(c.what);
		fresh_module();
		fake::driver drv;
		full_graph(drv);
		if (c.setup)
			c.setup(drv);
		EXPECT_EQ(media_unbind_dst(c.id), c.ret);
		EXPECT_EQ(drv.calls, c.calls);
		EXPECT_EQ(masked_log(), c.log);
	}
}

class Binding : public LoadedTest
{
protected:
	fake::driver drv;
};

/* A bound source whose driver registers it again with width 0 can no
 * longer be named as a source, but its destination can still detach it. */
TEST_F(Binding, IncompleteSourceIsDetachedFromItsDestination)
{
	full_graph(drv);
	ASSERT_EQ(media_bind(0x101, 0x103), 0);
	drv.vpu[1].peer = &drv.enc[3].ops;
	drv.enc[3].peer = &drv.vpu[1].ops;
	ASSERT_EQ(drv.register_src(1, 0, 480), 0);
	drv.calls.clear();

	EXPECT_EQ(media_unbind(0x101), MEDIA_ERR_BAD_CHAN);
	media_bind_param p = { 0x101, 0 };
	EXPECT_EQ(media_getbind(&p), MEDIA_ERR_BAD_CHAN);
	EXPECT_EQ(p, (media_bind_param{ 0x101, 0 }));
	EXPECT_EQ(drv.calls, calls_t{});

	EXPECT_EQ(media_unbind_dst(0x103), 0);
	EXPECT_EQ(drv.calls,
		  (calls_t{ "enc3.getbind(enc3)", "vpu1.unbind(vpu1)" }));
	EXPECT_EQ(host_log(), std::string());
}

/* Opening the control device forgets the tables but tells no driver, so
 * the drivers' bindings outlive the module's knowledge of them. */
TEST_F(Binding, OpeningTheDeviceForgetsTheChannelsNotTheBindings)
{
	full_graph(drv);
	ASSERT_EQ(media_bind(0x100, 0x101), 0);
	int fd = host_open(MEDIA_DEVICE_PATH);
	ASSERT_GE(fd, 0);
	drv.vpu[0].peer = &drv.enc[1].ops;
	drv.enc[1].peer = &drv.vpu[0].ops;
	drv.calls.clear();

	media_bind_param from_src = { 0x100, 0 };
	media_bind_param from_dst = { 0, 0x101 };
	EXPECT_EQ(media_getbind(&from_src), MEDIA_ERR_BAD_CHAN);
	EXPECT_EQ(media_getbind(&from_dst), MEDIA_ERR_BAD_CHAN);
	EXPECT_EQ(media_unbind(0x100), MEDIA_ERR_BAD_CHAN);
	EXPECT_EQ(media_unbind_dst(0x101), MEDIA_ERR_BAD_CHAN);
	EXPECT_EQ(media_bind(0x100, 0x101), MEDIA_ERR_BAD_CHAN);
	EXPECT_EQ(drv.calls, calls_t{});
	EXPECT_EQ(host_close(fd), 0);
}

TEST(BindingExports, OnlyTheQueriesAndUnbindsAreExported)
{
	for (const char *name :
	     { "media_getbind", "media_unbind", "media_unbind_dst" })
		EXPECT_EQ(host_symbol_exported(name), 1) << name;
	/* Binding is for the control device alone. */
	EXPECT_EQ(host_symbol_exported("media_bind"), 0);
	EXPECT_EQ(host_symbol_exported("check_dst_chan"), 0);
}

} /* namespace */
