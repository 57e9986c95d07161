#pragma once

#include "gui/MainWindowEventInterface.h"
#include "gui/WidgetHandle.h"

#include <cstdint>
#include <functional>

class CMainWindowInterface;
class CPixelImage;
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
    // folded in, rectify only.
    int Execute(CVideoCaptureInterface& capture, const CStereoMapper* const mappers[3]);

    // The check boxes switch the mode for the next frame.
    void OnValueChanged(WidgetHandle* widget, int value) override;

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
    // Two input and two output images of the capture's size and type.
    static void CreateImages(CVideoCaptureInterface& capture, CPixelImage* inputImages[2],
                             CPixelImage* outputImages[2]);
    // The window and the frame loop; deletes the images, then the window
    // and the event pump, at the end.
    int ShowPairs(CVideoCaptureInterface& capture, CPixelImage* inputImages[2],
                  CPixelImage* outputImages[2], const PairProcessing& process);

    CMainWindowInterface* mainWindow;
    WidgetHandle* undistortCheckBox;
    WidgetHandle* rectifyCheckBox;
    bool undistortEnabled;
    bool rectifyEnabled;
};
