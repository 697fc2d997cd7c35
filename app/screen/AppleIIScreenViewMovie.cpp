// The screen view as a movie recorder's frame provider: each frame is the latest picture
// of the machine inside a black border, copied under the draw lock so that a frame never
// shows a half-updated screen.
#include <QPointer>

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>

#include "app/document/QNBDocument.h"
#include "app/screen/AppleIIScreenView.h"
#include "app/screen/QNBVideoImplementer.h"
#include "libs/movie/ReelwrightFragmentProvider.h"

namespace {

// A black movie frame.
std::shared_ptr<ReelwrightImage> BlackMovieFrame()
{
    return std::make_shared<ReelwrightImage>(AppleIIScreenView::kMovieFrameWidth,
                                             AppleIIScreenView::kMovieFrameHeight);
}

// The recorder's delegate. The recording thread reaches the view through the video link,
// which the view clears as it goes; the link's lock is held only for the copy.
class ScreenMovieFrameProvider final : public ReelwrightFragmentProvider {
public:
    ScreenMovieFrameProvider(std::shared_ptr<ScreenViewLink> link, AppleIIScreenView* view)
        : mLink(std::move(link)), mView(view)
    {
    }

    ReelwrightSize movieFrameSize() override
    {
        // The picture is always 560 x 384 once there is one; a size read from it before the
        // first frame would fix a movie of nothing but the border.
        return {double(AppleIIScreenView::kMovieFrameWidth), double(AppleIIScreenView::kMovieFrameHeight)};
    }

    std::shared_ptr<const ReelwrightImage> nextFrame() override
    {
        std::lock_guard lock(mFrameMutex);
        // The recorder is done with a frame before it asks for the next one, so one frame is
        // redrawn in place (its border stays black) unless someone still holds it.
        if (!mFrame || mFrame.use_count() > 1)
            mFrame = BlackMovieFrame();
        bool copied = false;
        mLink->WithView([&](AppleIIScreenView& view) { copied = view.copyScreenIntoMovieFrame(*mFrame); });
        if (!copied)
            return nullptr;
        AppleIIScreenView::MovieFramePixels(*mFrame);
        return mFrame;
    }

    void errorWhileRecording(const ReelwrightError& error) override
    {
        // On the main queue, and not through the link: the alert that follows waits for the
        // user while the video frame thread goes on using the link.
        if (mView)
            mView->errorWhileRecording(error);
    }

private:
    std::shared_ptr<ScreenViewLink> mLink;
    QPointer<AppleIIScreenView> mView; // main thread only
    std::mutex mFrameMutex;
    std::shared_ptr<ReelwrightImage> mFrame;
};

} // namespace

std::shared_ptr<ReelwrightFragmentProvider> AppleIIScreenView::movieFrameProvider()
{
    if (!mMovieFrameProvider)
        mMovieFrameProvider = std::make_shared<ScreenMovieFrameProvider>(mVideoLink, this);
    return mMovieFrameProvider;
}

ReelwrightSize AppleIIScreenView::movieFrameSize() const
{
    return {double(kMovieFrameWidth), double(kMovieFrameHeight)};
}

std::shared_ptr<const ReelwrightImage> AppleIIScreenView::nextFrame() const
{
    std::shared_ptr<ReelwrightImage> frame = BlackMovieFrame();
    if (!copyScreenIntoMovieFrame(*frame))
        return nullptr;
    MovieFramePixels(*frame);
    return frame;
}

bool AppleIIScreenView::copyScreenIntoMovieFrame(ReelwrightImage& frame) const
{
    std::lock_guard lock(mDrawMutex);
    if (mCurrentBitmap.isNull())
        return false;
    const int width = std::min({mCurrentBitmap.width(), kScreenWidth, frame.Width() - 2 * kMovieBorder});
    const int height = std::min({mCurrentBitmap.height(), kScreenHeight, frame.Height() - 2 * kMovieBorder});
    for (int y = 0; y < height; ++y)
        std::memcpy(frame.Row(y + kMovieBorder) + kMovieBorder, mCurrentBitmap.constScanLine(y),
                    size_t(width) * sizeof(uint32_t));
    return true;
}

void AppleIIScreenView::MovieFramePixels(ReelwrightImage& frame)
{
    // The picture's pixels are bytes red, green, blue, unused (AIIVideoInfo); the recorder
    // takes native 0xAARRGGBB words. The black border is already in that form.
    for (int y = kMovieBorder; y < frame.Height() - kMovieBorder; ++y) {
        uint32_t* row = frame.Row(y);
        for (int x = kMovieBorder; x < frame.Width() - kMovieBorder; ++x) {
            const uint32_t bytes = row[x];
            if constexpr (std::endian::native == std::endian::little)
                row[x] = 0xFF000000u | ((bytes & 0xFFu) << 16) | (bytes & 0xFF00u) | ((bytes >> 16) & 0xFFu);
            else
                row[x] = 0xFF000000u | (bytes >> 8);
        }
    }
}

void AppleIIScreenView::errorWhileRecording(const ReelwrightError& error)
{
    if (mDocument)
        mDocument->errorWhileRecording(error);
}
