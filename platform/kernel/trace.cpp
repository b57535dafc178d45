/* The machine's timeline: per-thread rings, a writer thread, the file. */
#include "platform/kernel/trace.h"

#include "platform/kernel/device_memory.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kx
{

std::atomic<bool> trace_enabled{ false };

namespace
{

constexpr unsigned default_ring_events = 8192;
/* How often the writer empties the rings while a recording runs. */
constexpr auto drain_period = std::chrono::milliseconds(10);

struct event {
	char ph;       /* 'P': a program's track is named (text) */
	bool on_track; /* text names the track, not an argument */
	long pid;      /* a program's, whose call the thread serves, or 0 */
	const char *cat;
	const char *name;
	uint64_t ts;
	uint64_t dur;
	uint64_t id;
	trace_args args;
	char text[trace_text_max + 1];
};

/* One thread's events, oldest at head.  The thread adds, the writer
 * takes; the lock is held only to copy records. */
struct ring {
	std::mutex lock;
	std::vector<event> buf;
	size_t head = 0;
	size_t count = 0;
	uint64_t dropped = 0;
	uint64_t reported = 0;	  /* writer's: drops already in the file */
	bool named = false;	  /* writer's: the track's name is written */
	std::vector<event> spare; /* writer's: swapped with buf to drain */
	unsigned tid = 0;
	long os_tid = 0;
	char thread_name[32] = {};
};

struct tracer {
	std::mutex control; /* start and stop */
	std::mutex rings_lock;
	std::vector<std::shared_ptr<ring>> rings;
	std::atomic<unsigned> generation{ 0 };
	unsigned next_tid = 1;
	unsigned ring_events = default_ring_events;

	/* The writer's. */
	std::FILE *file = nullptr;
	bool first_event = true;
	std::string out;
	bool write_failed = false;
	std::map<std::string, unsigned> tracks;
	std::map<long, std::string> programs; /* named programs' tracks */
	unsigned next_track = 0;
	uint64_t dropped_total = 0;
	std::thread writer;
	std::mutex wake_lock;
	std::condition_variable wake;
	bool stopping = false;
	long pid = 0;

	/* The clock. */
	std::chrono::steady_clock::time_point epoch;
	std::atomic<bool> fixed{ false };
	std::mutex fixed_lock; /* no 64-bit atomics on every target */
	uint64_t fixed_ns = 0;

	/* The PTS counter's track: its last value, and the lock that makes
	 * the test and the record one step, so that the track ends at the
	 * value the register holds when several threads record it. */
	std::mutex counter_lock;
	uint32_t counter_recorded = 0;
};

tracer &the_tracer()
{
	static tracer *t = new tracer(); /* outlives threads still exiting */
	return *t;
}

struct thread_ring {
	std::shared_ptr<ring> r;
	unsigned generation = 0;
};

thread_local thread_ring this_thread_ring;
/* The program whose call this thread serves, or 0. */
thread_local long serving_pid = 0;

ring *my_ring()
{
	tracer &t = the_tracer();
	unsigned gen = t.generation.load(std::memory_order_acquire);
	thread_ring &tr = this_thread_ring;
	if (tr.r && tr.generation == gen)
		return tr.r.get();
	auto r = std::make_shared<ring>();
	{
		std::lock_guard<std::mutex> hold(t.rings_lock);
		r->buf.resize(t.ring_events);
		r->tid = t.next_tid++;
		t.rings.push_back(r);
	}
	r->os_tid = (long)syscall(SYS_gettid);
	pthread_getname_np(pthread_self(), r->thread_name,
			   sizeof(r->thread_name));
	tr.r = std::move(r);
	tr.generation = gen;
	return tr.r.get();
}

void push(const event &e)
{
	ring *r = my_ring();
	std::lock_guard<std::mutex> hold(r->lock);
	size_t n = r->buf.size();
	if (r->count == n) { /* full: the newest are kept */
		r->head = (r->head + 1) % n;
		r->count--;
		r->dropped++;
	}
	r->buf[(r->head + r->count) % n] = e;
	/* Half full: the writer need not wait for its period. */
	if (++r->count == n / 2)
		the_tracer().wake.notify_one();
}

event make(char ph, const char *cat, const char *name, const char *text)
{
	event e;
	e.ph = ph;
	e.on_track = false;
	e.pid = serving_pid;
	e.cat = cat;
	e.name = name;
	e.ts = 0;
	e.dur = 0;
	e.id = 0;
	e.text[0] = '\0';
	if (text) {
		size_t n = strnlen(text, trace_text_max);
		memcpy(e.text, text, n);
		e.text[n] = '\0';
	}
	return e;
}

/* ---- The writer --------------------------------------------------------- */

void put(tracer &t, const std::string &s)
{
	if (std::fwrite(s.data(), 1, s.size(), t.file) != s.size())
		t.write_failed = true;
}

void add_escaped(std::string &out, const char *s)
{
	for (; *s; s++) {
		unsigned char c = (unsigned char)*s;
		if (c == '"' || c == '\\') {
			out += '\\';
			out += (char)c;
		} else if (c < 0x20 || c >= 0x7f) {
			/* Bytes, not characters: a line cut in the middle of
			 * a character still makes valid JSON. */
			char hex[8];
			snprintf(hex, sizeof(hex), "\\u%04x", c);
			out += hex;
		} else {
			out += (char)c;
		}
	}
}

void add_number(std::string &out, long long v)
{
	char buf[24];
	auto r = std::to_chars(buf, buf + sizeof(buf), v);
	out.append(buf, r.ptr);
}

/* Microseconds with the nanoseconds as three decimals. */
void add_time(std::string &out, const char *key, uint64_t ns)
{
	out += key;
	add_number(out, (long long)(ns / 1000));
	char frac[4] = { (char)('0' + ns / 100 % 10),
			 (char)('0' + ns / 10 % 10), (char)('0' + ns % 10),
			 '\0' };
	out += '.';
	out += frac;
}

/* Records are gathered in t.out and written a drain at a time. */
void begin_record(tracer &t)
{
	t.out += t.first_event ? "\n" : ",\n";
	t.first_event = false;
}

void flush(tracer &t)
{
	put(t, t.out);
	t.out.clear();
}

void thread_name_event(tracer &t, unsigned tid, const char *name, long os_tid)
{
	begin_record(t);
	std::string &s = t.out;
	s += "{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":";
	add_number(s, t.pid);
	s += ",\"tid\":";
	add_number(s, tid);
	s += ",\"args\":{\"name\":\"";
	add_escaped(s, name);
	s += "\"";
	if (os_tid) {
		s += ",\"os_tid\":";
		add_number(s, os_tid);
	}
	s += "}}";
}

/* A named track's thread id, its name given once. */
unsigned track_tid(tracer &t, const char *name)
{
	auto it = t.tracks.find(name);
	if (it != t.tracks.end())
		return it->second;
	unsigned tid = t.next_track--; /* from the top: no thread's number */
	t.tracks.emplace(name, tid);
	thread_name_event(t, tid, name, 0);
	return tid;
}

/* A program's process and thread, named by its command (again when it
 * changed, as after an exec). */
void program_name_events(tracer &t, long pid, const char *comm)
{
	std::string &known = t.programs[pid];
	if (known == comm)
		return;
	known = comm;
	std::string name = std::to_string(pid) + " " + comm;
	begin_record(t);
	std::string &s = t.out;
	s += "{\"name\":\"process_name\",\"ph\":\"M\",\"pid\":";
	add_number(s, pid);
	s += ",\"tid\":0,\"args\":{\"name\":\"";
	add_escaped(s, name.c_str());
	s += "\"}}";
	begin_record(t);
	s += "{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":";
	add_number(s, pid);
	s += ",\"tid\":";
	add_number(s, pid);
	s += ",\"args\":{\"name\":\"";
	add_escaped(s, name.c_str());
	s += "\"}}";
}

void format(tracer &t, const ring &r, const event &e)
{
	if (e.ph == 'P') {
		program_name_events(t, e.pid, e.text);
		return;
	}
	/* First: a new track's name is a record of its own. */
	unsigned tid = e.on_track ? track_tid(t, e.text) : r.tid;
	/* A program's call: on the program's own track. */
	const bool program = e.pid && !e.on_track;
	begin_record(t);
	std::string &s = t.out;
	s += "{\"name\":\"";
	add_escaped(s, e.name);
	s += "\",\"cat\":\"";
	add_escaped(s, e.cat);
	s += "\",\"ph\":\"";
	s += e.ph;
	s += "\"";
	add_time(s, ",\"ts\":", e.ts);
	if (e.ph == 'X')
		add_time(s, ",\"dur\":", e.dur);
	s += ",\"pid\":";
	add_number(s, program ? e.pid : t.pid);
	s += ",\"tid\":";
	add_number(s, program ? e.pid : (long long)tid);
	if (e.ph == 'i')
		s += ",\"s\":\"t\"";
	if (e.ph == 's' || e.ph == 'f') {
		s += ",\"id\":";
		add_number(s, (long long)e.id);
	}
	if (e.ph == 'f')
		s += ",\"bp\":\"e\"";
	s += ",\"args\":{";
	bool any = false;
	for (const trace_arg &a : e.args.a) {
		if (!a.name || !*a.name)
			continue;
		s += any ? ",\"" : "\"";
		add_escaped(s, a.name);
		s += "\":";
		add_number(s, a.value);
		any = true;
	}
	if (e.text[0] && !e.on_track) {
		s += any ? ",\"text\":\"" : "\"text\":\"";
		add_escaped(s, e.text);
		s += "\"";
	}
	s += "}}";
}

/* Copies each ring's events out and writes them, the drops first. */
void drain(tracer &t)
{
	std::vector<std::shared_ptr<ring>> rings;
	{
		std::lock_guard<std::mutex> hold(t.rings_lock);
		rings = t.rings;
	}
	for (auto &r : rings) {
		uint64_t dropped;
		size_t head, count;
		if (r->spare.size() != r->buf.size()) /* the size is fixed */
			r->spare.resize(r->buf.size());
		{
			/* Only a swap under the lock: the thread waits for no
			 * copy. */
			std::lock_guard<std::mutex> hold(r->lock);
			std::swap(r->buf, r->spare);
			head = r->head;
			count = r->count;
			r->head = r->count = 0;
			dropped = r->dropped;
		}
		const std::vector<event> &batch = r->spare;
		const size_t n = batch.size();
		if (!r->named && (dropped || count)) {
			r->named = true;
			thread_name_event(t, r->tid,
					  r->thread_name[0] ? r->thread_name
							    : "thread",
					  r->os_tid);
		}
		if (dropped > r->reported) {
			event d = make('i', "trace", "events dropped", nullptr);
			d.ts = count ? batch[head].ts : 0;
			d.args.a[0] = { "dropped",
					(long long)(dropped - r->reported) };
			format(t, *r, d);
			t.dropped_total += dropped - r->reported;
			r->reported = dropped;
		}
		for (size_t i = 0; i < count; i++) {
			format(t, *r, batch[(head + i) % n]);
			if (t.out.size() >= (1u << 20))
				flush(t);
		}
	}
	flush(t);
}

void writer_main(tracer &t)
{
	pthread_setname_np(pthread_self(), "trace writer");
	std::unique_lock<std::mutex> hold(t.wake_lock);
	while (!t.stopping) {
		t.wake.wait_for(hold, drain_period);
		hold.unlock();
		/* The register is plain memory the module loads from: no
		 * access to hook, so a running counter is sampled at each
		 * drain. */
		trace_pts_counter(counter_get());
		drain(t);
		hold.lock();
	}
}

std::string process_name()
{
	char buf[64] = {};
	std::FILE *f = std::fopen("/proc/self/comm", "r");
	if (f) {
		if (!std::fgets(buf, sizeof(buf), f))
			buf[0] = '\0';
		std::fclose(f);
	}
	std::string s = buf;
	while (!s.empty() && s.back() == '\n')
		s.pop_back();
	return s.empty() ? "process" : s;
}

} /* namespace */

uint64_t trace_now()
{
	tracer &t = the_tracer();
	if (t.fixed.load(std::memory_order_acquire)) {
		std::lock_guard<std::mutex> hold(t.fixed_lock);
		uint64_t now = t.fixed_ns;
		t.fixed_ns += 1000;
		return now;
	}
	auto d = std::chrono::steady_clock::now() - t.epoch;
	return (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(d)
		.count();
}

void trace_complete(const char *cat, const char *name, uint64_t start,
		    const trace_args &args, const char *text)
{
	if (!trace_on())
		return;
	event e = make('X', cat, name, text);
	e.ts = start;
	uint64_t end = trace_now();
	e.dur = end > start ? end - start : 0;
	e.args = args;
	push(e);
}

void trace_instant(const char *cat, const char *name, const trace_args &args,
		   const char *text)
{
	if (!trace_on())
		return;
	event e = make('i', cat, name, text);
	e.ts = trace_now();
	e.args = args;
	push(e);
}

void trace_instant_on(const char *track, const char *cat, const char *name,
		      const trace_args &args)
{
	if (!trace_on())
		return;
	event e = make('i', cat, name, track ? track : "registers");
	e.on_track = true;
	e.ts = trace_now();
	e.args = args;
	push(e);
}

void trace_counter(const char *cat, const char *name, long long value)
{
	if (!trace_on())
		return;
	event e = make('C', cat, name, nullptr);
	e.ts = trace_now();
	e.args.a[0] = { "value", value };
	push(e);
}

void trace_pts_counter(uint32_t value)
{
	if (!trace_on())
		return;
	tracer &t = the_tracer();
	std::lock_guard<std::mutex> hold(t.counter_lock);
	if (value == t.counter_recorded)
		return;
	t.counter_recorded = value;
	trace_counter("pts", "pts counter", value);
}

void trace_as_process(long pid, const char *comm)
{
	serving_pid = pid;
	if (!pid || !trace_on())
		return;
	event e = make('P', "trace", "program", comm ? comm : "?");
	push(e);
}

uint64_t trace_flow_id()
{
	static std::atomic<unsigned> next{
		0
	}; /* no 64-bit atomics on every target */
	return next.fetch_add(1, std::memory_order_relaxed) + 1;
}

void trace_flow_start(const char *cat, const char *name, uint64_t id)
{
	if (!trace_on())
		return;
	event e = make('s', cat, name, nullptr);
	e.ts = trace_now();
	e.id = id;
	push(e);
}

void trace_flow_end(const char *cat, const char *name, uint64_t id)
{
	if (!trace_on())
		return;
	event e = make('f', cat, name, nullptr);
	e.ts = trace_now();
	e.id = id;
	push(e);
}

int trace_start(const char *path)
{
#ifdef MEDIA_TRACE_OFF
	(void)path;
	return -ENOSYS;
#endif
	tracer &t = the_tracer();
	std::lock_guard<std::mutex> hold(t.control);
	if (t.file)
		return -EBUSY;
	if (!path || !*path)
		return -EINVAL;
	std::FILE *f = std::fopen(path, "w");
	if (!f)
		return errno ? -errno : -EIO;
	t.file = f;
	/* Unbuffered: records go out a drain at a time already, and a
	 * child forked meanwhile must have no copy of them to flush. */
	std::setvbuf(f, nullptr, _IONBF, 0);
	t.first_event = true;
	t.write_failed = false;
	t.tracks.clear();
	t.programs.clear();
	t.next_track = 0x7fffffff;
	t.dropped_total = 0;
	t.pid = (long)getpid();
	{
		std::lock_guard<std::mutex> rh(t.rings_lock);
		t.rings.clear();
		t.next_tid = 1;
	}
	t.epoch = std::chrono::steady_clock::now();
	{
		/* The track starts from the register as it is now. */
		std::lock_guard<std::mutex> ch(t.counter_lock);
		t.counter_recorded = counter_get();
	}
	put(t, "{\"displayTimeUnit\":\"ns\",\"traceEvents\":[");
	std::string s = "{\"name\":\"process_name\",\"ph\":\"M\",\"pid\":" +
			std::to_string(t.pid) +
			",\"tid\":0,\"args\":{\"name\":\"";
	add_escaped(s, process_name().c_str());
	s += "\"}}";
	begin_record(t);
	t.out += s;
	flush(t);
	t.generation.fetch_add(1, std::memory_order_acq_rel);
	t.stopping = false;
	t.writer = std::thread(writer_main, std::ref(t));
	trace_enabled.store(true, std::memory_order_release);
	/* A program that ends while recording still leaves a whole file. */
	static bool at_exit_set = false;
	if (!at_exit_set) {
		at_exit_set = true;
		std::atexit([] { trace_stop(); });
		/* A child records nothing: it has no writer thread. */
		pthread_atfork(nullptr, nullptr, [] {
			trace_enabled.store(false, std::memory_order_relaxed);
		});
	}
	return 0;
}

int trace_stop()
{
	tracer &t = the_tracer();
	std::lock_guard<std::mutex> hold(t.control);
	if (!t.file)
		return -ENOENT;
	if ((long)getpid() != t.pid) {
		/* A child of the recording process: the file and the writer
		 * are the parent's. */
		trace_enabled.store(false, std::memory_order_release);
		return -ENOENT;
	}
	trace_enabled.store(false, std::memory_order_release);
	{
		std::lock_guard<std::mutex> wh(t.wake_lock);
		t.stopping = true;
	}
	t.wake.notify_all();
	t.writer.join();
	drain(t); /* what the last calls added */
	put(t, "\n],\"otherData\":{\"dropped_events\":\"" +
		       std::to_string(t.dropped_total) + "\"}}\n");
	bool failed = t.write_failed;
	if (std::fclose(t.file) != 0)
		failed = true;
	t.file = nullptr;
	{
		std::lock_guard<std::mutex> rh(t.rings_lock);
		t.rings.clear();
	}
	return failed ? -EIO : 0;
}

void trace_ring_size(unsigned events)
{
	tracer &t = the_tracer();
	std::lock_guard<std::mutex> hold(t.rings_lock);
	t.ring_events = events ? events : default_ring_events;
}

void trace_time_fixed(long sec, long usec)
{
	tracer &t = the_tracer();
	{
		std::lock_guard<std::mutex> hold(t.fixed_lock);
		t.fixed_ns =
			((uint64_t)sec * 1000000u + (uint64_t)usec) * 1000u;
	}
	t.fixed.store(true, std::memory_order_release);
}

void trace_time_real()
{
	the_tracer().fixed.store(false, std::memory_order_release);
}

} /* namespace kx */
