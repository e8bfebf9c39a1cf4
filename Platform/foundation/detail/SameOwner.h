#pragma once
// Whether two weak pointers share one owner (one control block), also after the object has died:
// the identity test for objects held weakly.
#include <memory>

namespace platform::detail {

template <class A, class B>
bool sameOwner(const std::weak_ptr<A>& a, const std::weak_ptr<B>& b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace platform::detail
