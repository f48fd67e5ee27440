<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>Probe</name>
    <message>
        <source>probe</source>
        <translation>qtbase-probe</translation>
    </message>
</context>
</TS>
