// A short list of 32-bit values (the code points of a search pattern, the
// positions of its matches) that lives inside the object while it is short,
// as it is for the usual pattern and text, so a search allocates for it only
// when it grows past that.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kez {

class code_points {
 public:
  // Values held with no allocation.
  static constexpr uint32_t FIXED = 32;
  code_points() = default;
  code_points(const code_points&) = delete;
  code_points& operator=(const code_points&) = delete;
  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  uint32_t operator[](size_t i) const { return p_[i]; }
  uint32_t& operator[](size_t i) { return p_[i]; }
  const uint32_t* data() const { return p_; }
  const uint32_t* begin() const { return p_; }
  const uint32_t* end() const { return p_ + n_; }
  void resize(uint32_t n) {
    reserve(n);
    n_ = n;
  }
  void push_back(uint32_t v) {
    if (n_ == cap_) reserve(cap_ * 2);
    p_[n_++] = v;
  }
  void assign_one(uint32_t v) {
    n_ = 1;
    p_[0] = v;
  }
  template <class It>
  void assign(It first, It last) {
    resize(uint32_t(last - first));
    std::copy(first, last, p_);
  }

 private:
  void reserve(uint32_t n) {
    if (n <= cap_) return;
    std::vector<uint32_t> more(n);
    std::copy(p_, p_ + n_, more.begin());
    heap_ = std::move(more);
    p_ = heap_.data();
    cap_ = n;
  }
  uint32_t fixed_[FIXED];
  std::vector<uint32_t> heap_;
  uint32_t* p_ = fixed_;
  uint32_t n_ = 0;
  uint32_t cap_ = FIXED;
};

}  // namespace kez
