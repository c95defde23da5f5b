#include "json/parse.h"

#include <algorithm>
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/memory_resource.hpp>
#include <boost/json/value_stack.hpp>
#include <cmath>
#include <cstddef>
#include <memory>
#include <new>
#include <vector>

namespace qv::json {
namespace {

namespace bj = boost::json;

// The value-building handler of Boost.JSON, except for the number kinds: -0 is a double and a
// number beyond the double range is an error.
struct Handler {
  static constexpr std::size_t max_object_size = bj::object::max_size();
  static constexpr std::size_t max_array_size = bj::array::max_size();
  static constexpr std::size_t max_key_size = bj::string::max_size();
  static constexpr std::size_t max_string_size = bj::string::max_size();

  bj::value_stack st;
  bool out_of_range = false;

  bool on_document_begin(bj::error_code&) { return true; }
  bool on_document_end(bj::error_code&) { return true; }
  bool on_object_begin(bj::error_code&) { return true; }
  bool on_object_end(std::size_t n, bj::error_code&) {
    st.push_object(n);
    return true;
  }
  bool on_array_begin(bj::error_code&) { return true; }
  bool on_array_end(std::size_t n, bj::error_code&) {
    st.push_array(n);
    return true;
  }
  bool on_key_part(bj::string_view s, std::size_t, bj::error_code&) {
    st.push_chars(s);
    return true;
  }
  bool on_key(bj::string_view s, std::size_t, bj::error_code&) {
    st.push_key(s);
    return true;
  }
  bool on_string_part(bj::string_view s, std::size_t, bj::error_code&) {
    st.push_chars(s);
    return true;
  }
  bool on_string(bj::string_view s, std::size_t, bj::error_code&) {
    st.push_string(s);
    return true;
  }
  bool on_number_part(bj::string_view, bj::error_code&) { return true; }
  bool on_int64(std::int64_t i, bj::string_view text, bj::error_code&) {
    if (i == 0 && !text.empty() && text.front() == '-') {
      st.push_double(-0.0);
    } else {
      st.push_int64(i);
    }
    return true;
  }
  bool on_uint64(std::uint64_t u, bj::string_view, bj::error_code&) {
    st.push_uint64(u);
    return true;
  }
  bool on_double(double d, bj::string_view, bj::error_code& ec) {
    if (!std::isfinite(d)) {
      out_of_range = true;
      ec = bj::error::exponent_overflow;
      return false;
    }
    st.push_double(d);
    return true;
  }
  bool on_bool(bool b, bj::error_code&) {
    st.push_bool(b);
    return true;
  }
  bool on_null(bj::error_code&) {
    st.push_null();
    return true;
  }
  bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
  bool on_comment(bj::string_view, bj::error_code&) { return true; }
};

// Memory blocks of dropped parse trees, kept for the next parse of the same thread so that a
// stream of large messages does not hand pages back to the system and fault them in again.
class BlockPool {
 public:
  struct Block {
    unsigned char* data;
    std::size_t size;
  };

  static BlockPool& local() {
    // Never destroyed: a value that outlives the thread's other objects can still give its
    // blocks back.
    thread_local BlockPool* pool = new BlockPool;
    return *pool;
  }

  Block take(std::size_t min_size) {
    auto best = free_.end();
    for (auto it = free_.begin(); it != free_.end(); ++it) {
      if (it->size >= min_size && (best == free_.end() || it->size < best->size)) best = it;
    }
    if (best == free_.end()) {
      return {static_cast<unsigned char*>(::operator new(min_size)), min_size};
    }
    Block b = *best;
    *best = free_.back();
    free_.pop_back();
    kept_ -= b.size;
    return b;
  }

  void give(Block b) {
    if (kept_ + b.size > kMaxKept) {
      ::operator delete(b.data);
      return;
    }
    kept_ += b.size;
    free_.push_back(b);
  }

 private:
  static constexpr std::size_t kMaxKept = std::size_t{64} << 20;
  std::vector<Block> free_;
  std::size_t kept_ = 0;
};

// Arena of one parse tree. The tree is read and dropped whole, so freeing a node does nothing and
// the blocks go back to the pool when the last value using the arena is gone.
class TreeArena final : public bj::memory_resource {
 public:
  ~TreeArena() override {
    for (const auto& b : blocks_) BlockPool::local().give(b);
  }

 private:
  static constexpr std::size_t kFirstBlock = std::size_t{64} << 10;
  static constexpr std::size_t kMaxBlock = std::size_t{16} << 20;

  void* do_allocate(std::size_t n, std::size_t align) override {
    if (!blocks_.empty()) {
      if (void* p = carve(n, align)) return p;
    }
    blocks_.push_back(BlockPool::local().take(std::max(next_size_, n + align)));
    used_ = 0;
    next_size_ = std::min(next_size_ * 2, kMaxBlock);
    return carve(n, align);
  }

  void* carve(std::size_t n, std::size_t align) {
    const BlockPool::Block& b = blocks_.back();
    void* p = b.data + used_;
    std::size_t space = b.size - used_;
    if (!std::align(align, n, p, space)) return nullptr;
    used_ = static_cast<std::size_t>(static_cast<unsigned char*>(p) - b.data) + n;
    return p;
  }

  void do_deallocate(void*, std::size_t, std::size_t) override {}

  bool do_is_equal(const bj::memory_resource& other) const noexcept override {
    return this == &other;
  }

  std::vector<BlockPool::Block> blocks_;
  std::size_t used_ = 0;
  std::size_t next_size_ = kFirstBlock;
};

bj::parse_options options() {
  bj::parse_options opt;
  opt.max_depth = kMaxDepth;
  return opt;
}

}  // namespace

Result<Value> parse(std::string_view text) {
  try {
    bj::basic_parser<Handler> p(options(), bj::storage_ptr());
    bj::error_code ec;
    p.handler().st.reset(bj::make_shared_resource<TreeArena>());
    std::size_t n = p.write_some(false, text.data(), text.size(), ec);
    if (!ec && n < text.size()) ec = bj::error::extra_data;
    if (ec) return fail("invalid JSON: " + ec.message());
    return p.handler().st.release();
  } catch (const std::exception& e) {
    // Only allocation limits can throw here (for example a string beyond the library's maximum).
    return fail(std::string("invalid JSON: ") + e.what());
  }
}

}  // namespace qv::json
