// Nothing of its own: the object that the tests' shared precompiled header is made with.
