// A layer with no sources yet still yields a library.
