/* The machine's simulator session. */
#include "machine_session.h"

#include <iostream>
#include <sstream>

#include "commands.h"
#include "drivers/ref_driver.h"
#include "session.h"

namespace
{

/* Where the session's output goes: the line's own text, or nowhere. */
thread_local std::string *output;

class output_buf : public std::streambuf
{
protected:
	int overflow(int c) override
	{
		if (c != EOF && output)
			output->push_back((char)c);
		return c;
	}
	std::streamsize xsputn(const char *s, std::streamsize n) override
	{
		if (output)
			output->append(s, (size_t)n);
		return n;
	}
};

/* The session whose line the calling thread runs. */
thread_local sim::session *tracing;

/* The calling thread runs a joined simulator's line, and the echo it
 * had when its wait began. */
thread_local bool joined_line;
thread_local bool echo_before_wait;

void trace_to_line(const std::string &call, int32_t ret)
{
	if (tracing)
		tracing->driver_call(call, ret);
}

} /* namespace */

machine_session::machine_session(
	std::function<std::string(const std::string &)> busy)
    : busy_(std::move(busy))
{
	kx::host_lock hold(lock);
	/* Never destroyed: the machine ends with its process. */
	session_ = new sim::session(*new std::ostream(new output_buf()));
	session_->wait_begins = [this] { give_up_for_wait(); };
	session_->wait_ends = [this] { take_after_wait(); };
	ref::set_trace(trace_to_line);
}

/* A joined line's sleep gives the session up while it waits: the opens
 * of the device and other simulators' lines run meanwhile, as they
 * would beside a process that sleeps.  The setup and on-open scripts
 * keep it (an open returns after its script). */
void machine_session::give_up_for_wait()
{
	if (!joined_line)
		return;
	echo_before_wait = session_->echo;
	lock.unlock();
}

void machine_session::take_after_wait()
{
	if (!joined_line)
		return;
	lock.lock();
	session_->echo = echo_before_wait;
}

bool machine_session::run_line_locked(const std::string &line,
				      const std::string &where,
				      std::string *out, std::ostream &err)
{
	output = out;
	tracing = session_;
	bool ok = sim::run_line(*session_, line, where, err);
	tracing = nullptr;
	output = nullptr;
	return ok;
}

bool machine_session::run_script(const script &sc)
{
	bool ok = true;
	{
		kx::host_lock hold(lock);
		session_->echo = false;
		for (size_t i = 0; i < sc.lines.size() && !session_->quit; i++)
			if (!run_line_locked(sc.lines[i],
					     sc.name + ":" +
						     std::to_string(i + 1),
					     nullptr, std::cerr))
				ok = false;
		session_->quit = false;
	}
	std::cerr.flush();
	return ok;
}

void machine_session::set_on_open(const script &sc)
{
	on_open_ = sc;
	have_on_open_ = true;
}

void machine_session::after_device_open_locked()
{
	/* The open cleared the module's tables; the drivers keep their
	 * bindings and register again. */
	for (ref::chan *c : ref::channels())
		if (c->registered)
			c->forgotten = true;
	session_->echo = false;
	if (have_on_open_) {
		for (size_t i = 0; i < on_open_.lines.size() && !session_->quit;
		     i++)
			run_line_locked(on_open_.lines[i],
					on_open_.name + ":" +
						std::to_string(i + 1),
					nullptr, std::cerr);
		session_->quit = false;
	} else {
		run_line_locked("register all", "", nullptr, std::cerr);
	}
	std::cerr.flush();
}

machine_session::result machine_session::run_joined(const std::string &line,
						    const std::string &where,
						    bool echo)
{
	result r{ true, false, "", "" };
	std::ostringstream err;
	{
		kx::host_lock hold(lock);
		std::string why = busy_(line);
		/* The lines the machine's programs logged since are not this
		 * line's: dmesg shows them. */
		session_->log_seen();
		session_->echo = echo;
		if (!why.empty()) {
			if (echo)
				r.out = "> " + line + "\n";
			err << (where.empty() ? "" : where + ": ") << why
			    << "\n";
			r.ok = false;
		} else {
			joined_line = true;
			r.ok = run_line_locked(line, where, &r.out, err);
			joined_line = false;
		}
		r.quit = session_->quit;
		session_->quit = false;
		session_->echo = false;
	}
	r.err = err.str();
	return r;
}
