// Holds the precompiled header that the product targets share (see cmake/ProductPch.cmake).
