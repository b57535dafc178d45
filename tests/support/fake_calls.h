/* The recording fake's calls as the tests expect them: each call named by
 * the fake channels it concerns, source id first, then destination id. */
#ifndef TESTS_FAKE_CALLS_H
#define TESTS_FAKE_CALLS_H

#include "media_process_testing_gtest.h"

inline media_fake_call src_bind(media_chan_id s, media_chan_id d,
				int32_t ret = 0)
{
	return { MEDIA_FAKE_SRC_BIND, media_fake_src(s), media_fake_dst(d),
		 ret };
}

inline media_fake_call src_unbind(media_chan_id s, int32_t ret = 0)
{
	return { MEDIA_FAKE_SRC_UNBIND, media_fake_src(s), nullptr, ret };
}

inline media_fake_call src_getbind(media_chan_id s, int32_t ret = 0)
{
	return { MEDIA_FAKE_SRC_GETBIND, media_fake_src(s), nullptr, ret };
}

inline media_fake_call src_bind_aux(media_chan_id s, int32_t ret = 0)
{
	return { MEDIA_FAKE_SRC_BIND_AUX, media_fake_src(s),
		 media_fake_dst(MEDIA_DST_AUX), ret };
}

inline media_fake_call dst_bind(media_chan_id s, media_chan_id d,
				int32_t ret = 0)
{
	return { MEDIA_FAKE_DST_BIND, media_fake_src(s), media_fake_dst(d),
		 ret };
}

inline media_fake_call dst_unbind(media_chan_id d, int32_t ret = 0)
{
	return { MEDIA_FAKE_DST_UNBIND, nullptr, media_fake_dst(d), ret };
}

inline media_fake_call dst_getbind(media_chan_id d, int32_t ret = 0)
{
	return { MEDIA_FAKE_DST_GETBIND, nullptr, media_fake_dst(d), ret };
}

/* Every channel registered and complete at 640x480; the auxiliary
 * destination, which has no size rule, at 0x0. */
inline void register_full_graph()
{
	for (unsigned n = 0; n < MEDIA_VPU_CHAN_NUM; n++)
		ASSERT_EQ(
			media_fake_register_src(MEDIA_CHAN_BASE + n, 640, 480),
			0);
	for (unsigned n = 0; n < MEDIA_ENC_CHAN_NUM; n++)
		ASSERT_EQ(
			media_fake_register_dst(MEDIA_CHAN_BASE + n, 640, 480),
			0);
	ASSERT_EQ(media_fake_register_dst(MEDIA_DST_VOU, 640, 480), 0);
	ASSERT_EQ(media_fake_register_dst(MEDIA_DST_AUX, 0, 0), 0);
}

#endif /* TESTS_FAKE_CALLS_H */
