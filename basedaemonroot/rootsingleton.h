#ifndef ROOTSINGLETON_H
#define ROOTSINGLETON_H

// Remembers the first root object of the process.
template <class T>
class RootSingleton
{
public:
    RootSingleton()
    {
        if (!_instance)
            _instance = static_cast<T*>(this);
    }
    virtual ~RootSingleton()
    {
        // A dangling pointer would outlive the root otherwise.
        if (_instance == static_cast<T*>(this))
            _instance = nullptr;
    }

    static T* _instance;

private:
    RootSingleton(const RootSingleton&) = delete;
    RootSingleton& operator=(const RootSingleton&) = delete;
};

template <class T>
T* RootSingleton<T>::_instance = nullptr;

#endif
