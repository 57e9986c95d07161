#pragma once

#include "gui/MainWindowEventInterface.h"
#include "gui/WidgetHandle.h"

#include <cstdint>
#include <functional>
#include <string>

class CCheckOverlay;
class CMainWindowInterface;
class CPixelImage;
class CStereoRig;
class CUndistortion;
class CRectification;
class CStereoMapper;
class CVideoCaptureInterface;

// The demonstration: shows a stereo pair side by side, copied, undistorted,
// rectified, or rectified through maps with the undistortion folded in, as
// the two check boxes choose, with the processing time of each pair.
class CVelmora : public CMainWindowEventInterface
{
public:
    CVelmora();

    // The whole run: 0 after the window was closed, 1 if the images could
    // not be opened.
    int Execute();
    // The same run on the frames of capture (not yet opened) through three
    // mappers built by the caller: undistort, rectify with the undistortion
    // folded in, rectify only. With the rig they were built from, the views
    // also show the check of its rectification (CCheckOverlay).
    int Execute(CVideoCaptureInterface& capture, const CStereoMapper* const mappers[3],
                const CStereoRig* rig = nullptr);

    // For the run with mappers: the rig has no rectification, for the
    // reason given; the "Rectify" box is greyed out and a label says why.
    void DisableRectify(const std::string& reason) { rectifyUnavailable = reason; }

    // The check boxes switch the mode for the next frame.
    void OnValueChanged(WidgetHandle* widget, int value) override;
    // A point picked in a view, for the check's epipolar curve.
    void OnPointPicked(WidgetHandle* widget, int x, int y) override;

    // One pair, left first, in the mode the two flags select.
    static void ProcessImages(bool undistort, bool rectify, CPixelImage* inputImages[2],
                              CPixelImage* outputImages[2], CUndistortion& undistortion,
                              CRectification& rectifyAndUndistort, CRectification& rectifyOnly);

    // The label texts for one processing time: "%.2f ms" and "%.2f fps".
    static void FormatTimes(uint32_t elapsedMicroseconds, char* timeText, char* rateText,
                            int textSize);

private:
    using PairProcessing = std::function<void(bool undistort, bool rectify, CPixelImage** inputs,
                                              CPixelImage** outputs)>;
    // Opens the capture and makes two input and two output images of its
    // size and type; false, with the console line, when it does not open.
    static bool OpenCapture(CVideoCaptureInterface& capture, CPixelImage* inputImages[2],
                            CPixelImage* outputImages[2]);
    // The window and the frame loop; deletes the images, then the window
    // and the event pump, at the end.
    int ShowPairs(CVideoCaptureInterface& capture, CPixelImage* inputImages[2],
                  CPixelImage* outputImages[2], const PairProcessing& process);

    CMainWindowInterface* mainWindow;
    WidgetHandle* views[2];
    CCheckOverlay* overlay;
    WidgetHandle* undistortCheckBox;
    WidgetHandle* rectifyCheckBox;
    bool undistortEnabled;
    bool rectifyEnabled;
    std::string rectifyUnavailable;
};
