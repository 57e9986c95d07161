/*
 * Runs the demo's window: each turn of the loop captures a pair, processes it in the mode of the
 * check boxes, times that step, draws the overlay's marks if there is one and shows the result.
 * Both Execute functions open the capture, wrap their own way of processing in a callable and
 * leave the rest to ShowPairs. The images pass from OpenCapture to ShowPairs, which deletes them.
 * Widget events only change flags or the overlay's pick, and the loop reads these at the next
 * frame.
 */
#include "app/Velmora.h"

#include "app/CheckOverlay.h"
#include "app/MicrosecondClock.h"
#include "capture/BitmapCapture.h"
#include "gui/ApplicationHandlerInterface.h"
#include "gui/MainWindowInterface.h"
#include "image/ErrorSink.h"
#include "image/ImageProcessor.h"
#include "image/PixelImage.h"
#include "mapping/Rectification.h"
#include "mapping/StereoMapper.h"
#include "mapping/Undistortion.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

namespace {

const char calibrationFile[] = "camera_brenx_640x480_4mm.txt";

}  // namespace

CVelmora::CVelmora()
    : mainWindow(nullptr),
      views{nullptr, nullptr},
      overlay(nullptr),
      undistortCheckBox(nullptr),
      rectifyCheckBox(nullptr),
      undistortEnabled(true),
      rectifyEnabled(false)
{
}

// The two flags are independent, giving four modes; with both off the pair is copied.
void CVelmora::OnValueChanged(WidgetHandle* widget, int value)
{
    if (widget == undistortCheckBox)
        undistortEnabled = value != 0;
    else if (widget == rectifyCheckBox)
        rectifyEnabled = value != 0;
}

// The flags in force at the click go with the point, because the same pixel can mean another ray
// in another mode. The run without mappers has no overlay and ignores picks.
void CVelmora::OnPointPicked(WidgetHandle* widget, int x, int y)
{
    if (overlay && (widget == views[0] || widget == views[1]))
        overlay->Pick(widget == views[0] ? 0 : 1, x, y, undistortEnabled, rectifyEnabled);
}

void CVelmora::ProcessImages(bool undistort, bool rectify, CPixelImage* inputImages[2],
                             CPixelImage* outputImages[2], CUndistortion& undistortion,
                             CRectification& rectifyAndUndistort, CRectification& rectifyOnly)
{
    if (undistort && rectify)
        rectifyAndUndistort.RectifyImages(inputImages, outputImages);
    else if (rectify)
        rectifyOnly.RectifyImages(inputImages, outputImages);
    else if (undistort)
        undistortion.UndistortImages(inputImages, outputImages);
    else
    {
        ImageProcessor::CopyImage(inputImages[0], outputImages[0]);
        ImageProcessor::CopyImage(inputImages[1], outputImages[1]);
    }
}

// For example, 4000 microseconds give "4.00 ms" and "250.00 fps". textSize bounds each buffer
// separately, so both must hold that many characters.
void CVelmora::FormatTimes(uint32_t elapsedMicroseconds, char* timeText, char* rateText,
                           int textSize)
{
    // A time of 0 gives an infinite rate, printed as the formatter prints it.
    const float elapsed = static_cast<float>(elapsedMicroseconds);
    snprintf(timeText, textSize, "%.2f ms", static_cast<double>(elapsed / 1000.0f));
    snprintf(rateText, textSize, "%.2f fps", static_cast<double>(1000000.0f / elapsed));
}

// On failure the image pointers stay unset, so the caller must return without touching them. On
// success the four images belong to the caller until ShowPairs deletes them.
bool CVelmora::OpenCapture(CVideoCaptureInterface& capture, CPixelImage* inputImages[2],
                           CPixelImage* outputImages[2])
{
    if (!capture.Open())
    {
        CErrorSink::Report(stdout, "error: could not open camera\n");
        return false;
    }
    const int width = capture.QueryWidth();
    const int height = capture.QueryHeight();
    const ImageType type = static_cast<ImageType>(capture.QueryImageType());
    inputImages[0] = new CPixelImage(width, height, type);
    inputImages[1] = new CPixelImage(width, height, type);
    outputImages[0] = new CPixelImage(width, height, type);
    outputImages[1] = new CPixelImage(width, height, type);
    return true;
}

int CVelmora::Execute()
{
    // Destroyed last, after the mapping objects below.
    CBitmapCapture capture("distorted_left.bmp", "distorted_right.bmp");
    CPixelImage* inputImages[2];
    CPixelImage* outputImages[2];
    if (!OpenCapture(capture, inputImages, outputImages)) return 1;

    // Every map is built here, once; a mode switch only picks another object.
    // Their destruction at the end of this function runs in reverse order.
    CUndistortion undistortion(true);
    undistortion.LoadCalibration(calibrationFile);
    CRectification rectifyAndUndistort(true, true);
    rectifyAndUndistort.LoadCalibration(calibrationFile);
    CRectification rectifyOnly(true, false);
    rectifyOnly.LoadCalibration(calibrationFile);

    // The lambda refers to the three local objects, which live until ShowPairs has returned.
    return ShowPairs(capture, inputImages, outputImages,
                     [&](bool undistort, bool rectify, CPixelImage** inputs, CPixelImage** outputs) {
                         ProcessImages(undistort, rectify, inputs, outputs, undistortion,
                                       rectifyAndUndistort, rectifyOnly);
                     });
}

// mappers[0] is used without a test and must be given; mappers[1] and mappers[2] may be null, and
// their modes then copy the input.
int CVelmora::Execute(CVideoCaptureInterface& capture, const CStereoMapper* const mappers[3],
                      const CStereoRig* rig)
{
    CPixelImage* inputImages[2];
    CPixelImage* outputImages[2];
    if (!OpenCapture(capture, inputImages, outputImages)) return 1;
    // The overlay matches on the rectified pair, hence mappers[1], whatever mode is shown.
    std::unique_ptr<CCheckOverlay> check(rig ? new CCheckOverlay(*rig, mappers[1]) : nullptr);
    // ShowPairs tests overlay when it creates the label and on each frame, so it is set before the
    // call and cleared before check destroys the object.
    overlay = check.get();
    const int code = ShowPairs(capture, inputImages, outputImages,
                     [&](bool undistort, bool rectify, CPixelImage** inputs, CPixelImage** outputs) {
                         if (undistort && rectify && mappers[1])
                             mappers[1]->Apply(inputs, outputs);
                         else if (rectify && !undistort && mappers[2])
                             mappers[2]->Apply(inputs, outputs);
                         else if (undistort && !rectify)
                             mappers[0]->Apply(inputs, outputs);
                         else
                         {
                             ImageProcessor::CopyImage(inputs[0], outputs[0]);
                             ImageProcessor::CopyImage(inputs[1], outputs[1]);
                         }
                     });
    overlay = nullptr;
    return code;
}

int CVelmora::ShowPairs(CVideoCaptureInterface& capture, CPixelImage* inputImages[2],
                        CPixelImage* outputImages[2], const PairProcessing& process)
{
    const int width = inputImages[0]->width;
    const int height = inputImages[0]->height;
    CApplicationHandlerInterface* applicationHandler = MakeApplicationHandler();
    applicationHandler->ResetState();

    // Two views stand side by side below a 60-pixel strip for the controls: a 640x480 pair gives a
    // window of 1280 by 540.
    mainWindow = MakeMainWindow(0, 0, 2 * width, height + 60, "Velmora");
    mainWindow->SetEventReceiver(this);

    WidgetHandle* leftView = mainWindow->CreateImageView(0, 60, width, height, nullptr);
    WidgetHandle* rightView = mainWindow->CreateImageView(width, 60, width, height, nullptr);
    views[0] = leftView, views[1] = rightView;
    // The box starts from the member, so what it shows and what the first frame uses agree.
    undistortCheckBox =
        mainWindow->CreateCheckBox(10, 10, 100, 30, "Undistort", undistortEnabled, nullptr);
    rectifyCheckBox = mainWindow->CreateCheckBox(120, 10, 100, 30, "Rectify", rectifyEnabled, nullptr);
    // At x = 1200 whatever the width: the right end of a 1280-pixel window.
    WidgetHandle* timeLabel = mainWindow->CreateLabel(1200, 10, 70, 20, "666 ms", nullptr);
    WidgetHandle* rateLabel = mainWindow->CreateLabel(1200, 30, 70, 20, "666 fps", nullptr);
    // Between the check boxes and the times: the check's figures, or why
    // the rig cannot be rectified.
    WidgetHandle* checkLabel =
        overlay ? mainWindow->CreateLabel(240, 10, 400, 20, CCheckOverlay::kIdleText, nullptr) : nullptr;
    if (!rectifyUnavailable.empty())
    {
        mainWindow->EnableWidget(rectifyCheckBox, false);
        // The width is held between 100 and 950, so that the label ends at 1190 at most, before
        // the times at 1200. A 320-pixel image gives 2 * 320 - 250 = 390, a 640-pixel one the full
        // 950.
        mainWindow->CreateLabel(240, 10, std::max(100, std::min(950, 2 * width - 250)), 20,
                                rectifyUnavailable.c_str(), nullptr);
    }

    mainWindow->ShowWidget(nullptr);

    char timeText[64];
    char rateText[64];
    // Events are handled once before the first frame, so a quit at this point skips the loop and
    // ends with 0.
    bool quit = applicationHandler->ProcessEvents();
    bool captureFailed = false;
    while (!quit)
    {
        if (!capture.CaptureImage(inputImages))
        {
            // A false from CaptureImage can mean the end of a recording or a failure, and
            // ReachedEnd tells them apart.
            captureFailed = !capture.ReachedEnd();
            break;
        }

        // The reset makes this reading 0, so elapsed counts from here; capturing, drawing the
        // marks and showing are not in it.
        const uint32_t start = MicrosecondClock(true);
        process(undistortEnabled, rectifyEnabled, inputImages, outputImages);
        const uint32_t elapsed = MicrosecondClock(false) - start;

        FormatTimes(elapsed, timeText, rateText, sizeof timeText);
        mainWindow->WriteText(timeLabel, timeText);
        mainWindow->WriteText(rateLabel, rateText);
        if (overlay)
        {
            // Called after the timing and before ShowImage, since the marks go into the output
            // images. It also gets the inputs, because the check works on the raw pair.
            overlay->AfterFrame(undistortEnabled, rectifyEnabled, inputImages, outputImages);
            std::string checkText;
            if (overlay->LabelText(rectifyEnabled, checkText)) mainWindow->WriteText(checkLabel, checkText.c_str());
        }
        mainWindow->ShowImage(leftView, outputImages[0]);
        mainWindow->ShowImage(rightView, outputImages[1]);

        quit = applicationHandler->ProcessEvents();
    }

    delete inputImages[0];
    delete inputImages[1];
    delete outputImages[0];
    delete outputImages[1];
    delete mainWindow;
    // Cleared because the window is gone while these members live on with the object.
    mainWindow = nullptr;
    views[0] = views[1] = nullptr;
    undistortCheckBox = nullptr;
    rectifyCheckBox = nullptr;
    delete applicationHandler;
    // A run that could not capture a frame failed; a closed window or the
    // end of a recording is success.
    return captureFailed ? 1 : 0;
}
