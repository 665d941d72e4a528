// The memory that request bodies being read may hold together. A request
// takes its share before its body is read and gives it back when answered;
// when the budget is spent, new large bodies are refused ("try again")
// instead of the process growing without bound.
#pragma once

#include <atomic>
#include <cstddef>

namespace trellik {

class BodyBudget {
  public:
    explicit BodyBudget(size_t limit) : limit_(limit) {}

    bool take(size_t bytes) {
        size_t used = used_.load();
        do {
            if (bytes > limit_ - used) return false;
        } while (!used_.compare_exchange_weak(used, used + bytes));
        return true;
    }
    void give(size_t bytes) { used_ -= bytes; }
    size_t used() const { return used_.load(); }

  private:
    const size_t limit_;
    std::atomic<size_t> used_{0};
};

}  // namespace trellik
