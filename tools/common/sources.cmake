# The sources of the tools' support library, for the tools and the fuzz harnesses.
set(SORVEK_TOOL_SUPPORT_SOURCES
    ToolRun.cc Endpoint.cc CommandLine.cc
    MessageFraming.cc RdbEntries.cc
    Source.cc Target.cc Transports.cc
    TcpSources.cc DatagramSource.cc ShmSource.cc
    TcpTargets.cc DatagramTarget.cc ShmTarget.cc
    FileSource.cc FrameGaps.cc JsonText.cc RateMeter.cc RdbRecords.cc Recording.cc StatusLine.cc TerminalKeys.cc)
list(TRANSFORM SORVEK_TOOL_SUPPORT_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
