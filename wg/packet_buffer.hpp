#pragma once
// A byte vector whose resize() leaves new bytes uninitialised: the data path writes every byte of a
// datagram or packet buffer itself, and zeroing them first was a memset per packet.

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace velmo::wg {

template <class T>
struct DefaultInitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  using std::allocator<T>::allocator;

  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    std::allocator_traits<std::allocator<T>>::construct(*this, p, std::forward<Args>(args)...);
  }
};

using PacketBuffer = std::vector<uint8_t, DefaultInitAllocator<uint8_t>>;

}  // namespace velmo::wg
