#pragma once

#include <cstdint>

#include "gui/InputRouter.h"
#include "gui/MainWindowInterface.h"
#include "gui/WidgetList.h"

// Declared as GTK declares them, so that users of this header need not
// include GTK.
typedef struct _GtkWidget GtkWidget;
typedef struct _GdkEvent GdkEvent;

struct GtkImageViewHandle;
struct GtkGLViewHandle;

// The GTK main window: a top-level window whose client area is a fixed
// layout of exactly the size asked for, with every widget at its pixel
// position and size. Image views are drawing areas, GL views GL areas.
class CGtkMainWindow : public CMainWindowInterface, private CInputRouter::CViewBackend
{
public:
    // x, y, width, height give the client area on the screen.
    CGtkMainWindow(int x, int y, int width, int height, const char* title);
    ~CGtkMainWindow() override;

    WidgetHandle* CreateImageView(int x, int y, int width, int height, WidgetHandle* parent = nullptr) override;
    WidgetHandle* CreateButton(int x, int y, int width, int height, const char* text,
                               WidgetHandle* parent = nullptr) override;
    WidgetHandle* CreateLabel(int x, int y, int width, int height, const char* text,
                              WidgetHandle* parent = nullptr) override;
    WidgetHandle* CreateCheckBox(int x, int y, int width, int height, const char* text, bool checked,
                                 WidgetHandle* parent = nullptr) override;
    WidgetHandle* CreateTextEdit(int x, int y, int width, int height, const char* text,
                                 WidgetHandle* parent = nullptr) override;
    WidgetHandle* CreateSlider(int x, int y, int width, int height, int minimum, int maximum, int step,
                               int position, WidgetHandle* parent = nullptr) override;
    WidgetHandle* CreateComboBox(int x, int y, int width, int height, int itemCount, const char* const* items,
                                 int selection, WidgetHandle* parent = nullptr) override;
    WidgetHandle* CreateGLView(int x, int y, int width, int height, WidgetHandle* parent = nullptr) override;

    bool ReadText(WidgetHandle* widget, char* buffer, int bufferSize) override;
    bool WriteText(WidgetHandle* widget, const char* text) override;
    bool ShowImage(WidgetHandle* widget, const CPixelImage* image) override;
    bool ReadValue(WidgetHandle* widget, int& value) override;
    bool WriteValue(WidgetHandle* widget, int value) override;
    bool SwapGLBuffers(WidgetHandle* widget) override;
    bool ActivateGLContext(WidgetHandle* widget) override;
    void ShowWidget(WidgetHandle* widget = nullptr) override;
    void HideWidget(WidgetHandle* widget = nullptr) override;
    void EnableWidget(WidgetHandle* widget, bool enabled) override;
    int QueryModifierKeys() override;
    void SetEventReceiver(CMainWindowEventInterface* receiver) override;

    // Translates a pointer or key event of an image or GL view.
    void HandleViewEvent(WidgetHandle* widget, GdkEvent* event);
    // A control's own notification, reported as on Win32.
    void HandleControlChange(WidgetHandle* widget);
    // The user asked to close the window.
    void HandleClose();
    // Paints an image view into a cairo context.
    void PaintImageView(GtkImageViewHandle* view, void* cairoContext);

    GtkWidget* window = nullptr;  // none when there is no display
    bool closed = false;
    // Turns the translated input into selections and callbacks.
    CInputRouter input{this};
    CWidgetList widgets;

    // Shared by all main windows: windows not yet destroyed, and close
    // requests received by windows still alive.
    static int32_t liveWindowCount;
    static int32_t closedWindowCount;

private:
    GtkWidget* layout = nullptr;  // the fixed layout of the client area
    // Notifications raised by the program's own changes are not the user's.
    bool settingValue = false;

    // False, after the failure message, when there is no window to create
    // widgets in.
    bool CanCreate(const char* failure);
    // Puts a new widget at its position and size, in the parent widget's
    // area when one is given.
    void Place(GtkWidget* widget, int x, int y, int width, int height, WidgetHandle* parent);
    // Places a new widget, records it and returns the record.
    WidgetHandle* AddWidget(WidgetHandle* record, GtkWidget* widget, int x, int y, int width, int height,
                            WidgetHandle* parent);
    WidgetHandle* AddControl(WidgetKind kind, GtkWidget* widget, int x, int y, int width, int height,
                             WidgetHandle* parent, const char* notification);
    void ConnectViewEvents(WidgetHandle* view);
    CImageSelection* Selection(WidgetHandle* view, uint32_t* pictureWidth, uint32_t* pictureHeight) override;
    void InvalidateArea(WidgetHandle* view, const SelectionBox& area) override;
    void RemoveOutline(WidgetHandle* view) override;
    void Focus(WidgetHandle* view) override;
    void RefreshSurface(GtkImageViewHandle* view, const uint8_t* rows);
};
