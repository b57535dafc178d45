/*
 * Calls in progress, counted by a scope: the count goes up when the scope
 * begins and down when it ends, whichever way it ends.  For counts that
 * other code asks ("is this thread inside a module's start?") instead of
 * counts moved by hand before and after each call.
 */
#ifndef PLATFORM_IN_PROGRESS_H
#define PLATFORM_IN_PROGRESS_H

namespace kx
{

template <class Count> class in_progress
{
public:
	explicit in_progress(Count &count) : count_(count) { ++count_; }
	~in_progress() { --count_; }
	in_progress(const in_progress &) = delete;
	in_progress &operator=(const in_progress &) = delete;

private:
	Count &count_;
};

} /* namespace kx */

#endif /* PLATFORM_IN_PROGRESS_H */
