#pragma once
// Work for one window size that a background task does while the main thread reads
// the face and sets the GPU up, so that whoever needs it later need not wait long.

#include "platform/task/task.hpp"
#include "tavrin_core/svg/raster.hpp"

#include <exception>
#include <future>
#include <utility>

namespace tavrin_core::renderer::svg_clock {

template <class T>
class MadeAhead {
public:
    // Starts `work`, logged as `origin` says, for a window of `size`.
    template <class Work>
    static MadeAhead start(platform::task::Origin origin, svg::raster::PixelSize size, Work work) {
        std::promise<T> promise;
        MadeAhead ahead(size, promise.get_future());
        platform::task::start(origin, [promise = std::move(promise), work = std::move(work)]() mutable {
            try {
                promise.set_value(work());
            } catch (...) {
                // take() gives the taker what the task's record names.
                promise.set_exception(std::current_exception());
                throw;
            }
        });
        return ahead;
    }

    svg::raster::PixelSize size() const noexcept { return size_; }
    // Waits until it is made; throws what the work threw.
    T take() { return result_.get(); }

private:
    MadeAhead(svg::raster::PixelSize size, std::future<T> result) : size_(size), result_(std::move(result)) {}
    svg::raster::PixelSize size_;
    std::future<T> result_;
};

}  // namespace tavrin_core::renderer::svg_clock
