#pragma once

#include <glib-object.h>

#include <memory>

// GMime's objects are reference-counted GObjects; each one we make is owned by one of these.
namespace tavik::mail {

template <class T>
struct GObjectUnref {
    void operator()(T* object) const { g_object_unref(object); }
};
template <class T>
using Owned = std::unique_ptr<T, GObjectUnref<T>>;

/// GMime's tables are set up once per process, by whichever mail step needs them first.
void initialise_gmime();

}  // namespace tavik::mail
