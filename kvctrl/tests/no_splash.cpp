// A library in the splash library's place that lacks the Splash export.
extern "C" __attribute__((visibility("default"))) int ShowPicture(int milliseconds) {
    return milliseconds;
}
