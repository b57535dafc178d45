/* Information providers and the VPU status hook. */
#include <string>
#include <vector>

#include "media_manage/media_manage.h"
#include "support/host_fixture.h"

namespace
{

/* What each provider's get was called with, in order; get<N> answers
 * answers[N]. */
struct get_call {
	int provider;
	void *arg;
	bool operator==(const get_call &o) const
	{
		return provider == o.provider && arg == o.arg;
	}
	friend void PrintTo(const get_call &c, std::ostream *os)
	{
		*os << "get<" << c.provider << ">(" << c.arg << ")";
	}
};

std::vector<get_call> get_calls;
int32_t answers[4];

template <int N> int32_t get(void *arg)
{
	get_calls.push_back({ N, arg });
	return answers[N];
}

int hook_calls;
int32_t hook_answer;

int32_t vpu_status(void)
{
	hook_calls++;
	return hook_answer;
}

int32_t other_vpu_status(void)
{
	hook_calls++;
	return -3;
}

class InfoTest : public LoadedTest
{
protected:
	media_info n1 = { 1, get<1>, nullptr };
	media_info n2 = { 2, get<2>, nullptr };
	media_info n3 = { 3, get<3>, nullptr };
	int arg = 0;

	void SetUp() override
	{
		LoadedTest::SetUp();
		get_calls.clear();
		for (int32_t &a : answers)
			a = 0;
		hook_calls = 0;
		hook_answer = 0;
	}

	void register_all()
	{
		ASSERT_EQ(media_info_register(&n1), 0);
		ASSERT_EQ(media_info_register(&n2), 0);
		ASSERT_EQ(media_info_register(&n3), 0);
	}
};

/* The list from its head, as node addresses; a cycle shows as a list
 * longer than any test builds. */
std::vector<const media_info *> list()
{
	std::vector<const media_info *> nodes;
	for (const media_info *n = media_handle.info_list;
	     n && nodes.size() < 16; n = n->next)
		nodes.push_back(n);
	return nodes;
}

using nodes_t = std::vector<const media_info *>;

TEST_F(InfoTest, RegisterAppendsAtTheTail)
{
	media_info stale = { 9, get<0>, nullptr };
	n3.next = &stale; /* left over from an earlier life */
	EXPECT_EQ(media_info_register(nullptr), MEDIA_ERR_NULL_PTR);
	EXPECT_EQ(list(), nodes_t{});
	register_all();
	EXPECT_EQ(list(), (nodes_t{ &n1, &n2, &n3 }));
	EXPECT_EQ(n3.next, nullptr);
	EXPECT_EQ(media_info_register(nullptr), MEDIA_ERR_NULL_PTR);
	EXPECT_EQ(list(), (nodes_t{ &n1, &n2, &n3 }));
	EXPECT_EQ(get_calls, std::vector<get_call>{});
	EXPECT_EQ(host_log(), std::string());
}

TEST_F(InfoTest, FindCallsTheProviderWithTheCallersArgument)
{
	register_all();
	/* A provider's own codes pass through, even the module's. */
	const int32_t results[] = { 0, 41, -7, MEDIA_ERR_NULL_PTR,
				    MEDIA_ERR_NOT_FOUND };
	for (int id = 1; id <= 3; id++) {
		for (int32_t r : results) {
			SCOPED_TRACE(testing::Message()
				     << "id " << id << " answers " << r);
			get_calls.clear();
			answers[id] = r;
			EXPECT_EQ(media_info_find((uint32_t)id, &arg), r);
			EXPECT_EQ(get_calls,
				  (std::vector<get_call>{ { id, &arg } }));
		}
	}
	EXPECT_EQ(list(), (nodes_t{ &n1, &n2, &n3 }));
}

/* Lookup and removal both act on the first node that carries an id. */
TEST_F(InfoTest, TheFirstNodeCarryingTheIdIsTheOneUsed)
{
	media_info later = { 2, get<0>, nullptr };
	register_all();
	ASSERT_EQ(media_info_register(&later), 0);
	answers[2] = 22;
	answers[0] = 20;
	EXPECT_EQ(media_info_find(2, &arg), 22);
	EXPECT_EQ(media_info_unregister(&later), 0);
	EXPECT_EQ(list(), (nodes_t{ &n1, &n3, &later }));
	EXPECT_EQ(media_info_find(2, &arg), 20);
	EXPECT_EQ(get_calls,
		  (std::vector<get_call>{ { 2, &arg }, { 0, &arg } }));
}

TEST_F(InfoTest, FindRefusals)
{
	/* An empty list is -502 whatever the id, never -508. */
	for (uint32_t id : { 0u, 1u, 9u }) {
		SCOPED_TRACE(testing::Message() << "empty list, id " << id);
		EXPECT_EQ(media_info_find(id, &arg), MEDIA_ERR_NULL_PTR);
		EXPECT_EQ(media_info_find(id, nullptr), MEDIA_ERR_NULL_PTR);
	}
	register_all();
	EXPECT_EQ(media_info_find(2, nullptr), MEDIA_ERR_NULL_PTR);
	EXPECT_EQ(media_info_find(9, nullptr), MEDIA_ERR_NULL_PTR);
	/* Ids are whole words: 0x10002 is not 2. */
	for (uint32_t id : { 0u, 4u, 0x10002u, 0x80000001u, 0xffffffffu }) {
		SCOPED_TRACE(testing::Message() << std::hex << "id 0x" << id);
		EXPECT_EQ(media_info_find(id, &arg), MEDIA_ERR_NOT_FOUND);
	}
	EXPECT_EQ(get_calls, std::vector<get_call>{});
	EXPECT_EQ(list(), (nodes_t{ &n1, &n2, &n3 }));
	EXPECT_EQ(host_log(), std::string());
}

struct unregister_case {
	const char *what;
	uint32_t id;	       /* of the node handed over */
	bool separate;	       /* a node of its own, not the registered one */
	std::vector<int> left; /* the registered nodes left, in order */
};

class InfoUnregister : public InfoTest,
		       public ::testing::WithParamInterface<unregister_case>
{
};

TEST_P(InfoUnregister, UnlinksTheFirstNodeWithTheId)
{
	const unregister_case &c = GetParam();
	media_info nodes[4] = { {},
				{ 1, get<1>, nullptr },
				{ 2, get<2>, nullptr },
				{ 3, get<3>, nullptr } };
	for (int i = 1; i <= 3; i++)
		ASSERT_EQ(media_info_register(&nodes[i]), 0);
	media_info stale = {};
	media_info other = { c.id, get<0>, &stale };
	media_info *given = c.separate ? &other : &nodes[c.id];

	EXPECT_EQ(media_info_unregister(given), 0);
	nodes_t left;
	for (int i : c.left)
		left.push_back(&nodes[i]);
	EXPECT_EQ(list(), left);
	EXPECT_EQ(given->next, nullptr);
	/* What is left still answers, in its order. */
	for (int i : c.left) {
		get_calls.clear();
		EXPECT_EQ(media_info_find((uint32_t)i, &arg), 0);
		EXPECT_EQ(get_calls, (std::vector<get_call>{ { i, &arg } }));
	}
}

const unregister_case unregister_cases[] = {
	{ "head", 1, false, { 2, 3 } },
	{ "middle", 2, false, { 1, 3 } },
	{ "tail", 3, false, { 1, 2 } },
	{ "a separate node naming the head", 1, true, { 2, 3 } },
	{ "a separate node naming the middle", 2, true, { 1, 3 } },
	{ "a separate node naming the tail", 3, true, { 1, 2 } },
	{ "an id no node carries", 4, true, { 1, 2, 3 } },
	{ "an id only in its low half", 0x10001, true, { 1, 2, 3 } },
};

INSTANTIATE_TEST_SUITE_P(Nodes, InfoUnregister,
			 ::testing::ValuesIn(unregister_cases),
			 row_name<unregister_case>);

TEST_F(InfoTest, UnregisterRefusalsChangeNothing)
{
	media_info stale = {};
	n1.next = &stale;
	EXPECT_EQ(media_info_unregister(&n1), MEDIA_ERR_NULL_PTR);
	EXPECT_EQ(n1.next, &stale);
	EXPECT_EQ(media_info_unregister(nullptr), MEDIA_ERR_NULL_PTR);

	register_all();
	EXPECT_EQ(media_info_unregister(nullptr), MEDIA_ERR_NULL_PTR);
	EXPECT_EQ(list(), (nodes_t{ &n1, &n2, &n3 }));

	/* Emptied again, the list refuses again, and find is back to -502. */
	for (media_info *n : { &n2, &n1, &n3 })
		EXPECT_EQ(media_info_unregister(n), 0);
	EXPECT_EQ(list(), nodes_t{});
	EXPECT_EQ(media_info_unregister(&n1), MEDIA_ERR_NULL_PTR);
	EXPECT_EQ(media_info_find(1, &arg), MEDIA_ERR_NULL_PTR);

	/* A node taken out may come back, at the tail. */
	register_all();
	ASSERT_EQ(media_info_unregister(&n1), 0);
	ASSERT_EQ(media_info_register(&n1), 0);
	EXPECT_EQ(list(), (nodes_t{ &n2, &n3, &n1 }));
	EXPECT_EQ(get_calls, std::vector<get_call>{});
	EXPECT_EQ(host_log(), std::string());
}

TEST_F(InfoTest, VpuStatusHook)
{
	EXPECT_EQ(media_get_vpu_status(), 0);

	hook_answer = 7;
	EXPECT_EQ(media_vpu_register(vpu_status), 0);
	EXPECT_EQ(media_get_vpu_status(), 7);
	EXPECT_EQ(hook_calls, 1);
	hook_answer = -501;
	EXPECT_EQ(media_get_vpu_status(), -501);
	EXPECT_EQ(hook_calls, 2);

	/* A later registration replaces the hook. */
	EXPECT_EQ(media_vpu_register(other_vpu_status), 0);
	EXPECT_EQ(media_get_vpu_status(), -3);
	EXPECT_EQ(hook_calls, 3);

	EXPECT_EQ(media_vpu_unregister(), 0);
	EXPECT_EQ(media_get_vpu_status(), 0);
	EXPECT_EQ(media_vpu_unregister(), 0);
	EXPECT_EQ(media_get_vpu_status(), 0);

	/* A null hook is stored like any other and leaves none. */
	ASSERT_EQ(media_vpu_register(vpu_status), 0);
	EXPECT_EQ(media_vpu_register(nullptr), 0);
	EXPECT_EQ(media_get_vpu_status(), 0);
	EXPECT_EQ(hook_calls, 3);
	EXPECT_EQ(host_log(), std::string());
}

/* Opening the control device forgets providers and hook without calling
 * either. */
TEST_F(InfoTest, OpeningTheDeviceClearsListAndHook)
{
	register_all();
	hook_answer = 7;
	ASSERT_EQ(media_vpu_register(vpu_status), 0);

	int fd = host_open(MEDIA_DEVICE_PATH);
	ASSERT_GE(fd, 0);
	EXPECT_EQ(media_handle.info_list, nullptr);
	EXPECT_EQ(media_info_find(1, &arg), MEDIA_ERR_NULL_PTR);
	EXPECT_EQ(media_info_find(9, &arg), MEDIA_ERR_NULL_PTR);
	EXPECT_EQ(media_info_unregister(&n2), MEDIA_ERR_NULL_PTR);
	EXPECT_EQ(media_get_vpu_status(), 0);
	EXPECT_EQ(get_calls, std::vector<get_call>{});
	EXPECT_EQ(hook_calls, 0);

	/* Drivers may register again. */
	ASSERT_EQ(media_info_register(&n3), 0);
	answers[3] = 33;
	EXPECT_EQ(media_info_find(3, &arg), 33);
	EXPECT_EQ(list(), nodes_t{ &n3 });
	EXPECT_EQ(host_close(fd), 0);
}

TEST(InfoExports, AllSixAreExported)
{
	for (const char *name :
	     { "media_info_register", "media_info_unregister",
	       "media_info_find", "media_vpu_register", "media_vpu_unregister",
	       "media_get_vpu_status" })
		EXPECT_EQ(host_symbol_exported(name), 1) << name;
}

} /* namespace */
