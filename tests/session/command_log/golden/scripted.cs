// Log sequence recorded on 2023/02/14 09:05:07
qvDotNET daq = new qvDotNET();
daq.init("127.0.0.1", Convert.ToUInt16(8004), (QVAPIVersion_enum)6);
daq.setDouble("/dev1234/sigouts/0/amplitudes/3", 0.5);
daq.setInt("/dev1234/demods/0/enable", 1);
daq.setString("/dev1234/system/description", "say \"hi\"; it's\r\ndone");
daq.setByte("/dev1234/raw/debug/command", "C:\\data\\run 1");
daq.syncSetDouble("/dev1234/oscs/0/freq", 1500000.5);
daq.syncSetInt("/dev1234/sigouts/0/on", -5);
daq.syncSetString("/dev1234/system/owner", "lab");
daq.getDouble("/dev1234/demods/0/rate");
daq.getInt("/dev1234/demods/0/order");
daq.getByte("/dev1234/raw/debug/command");
daq.getString("/dev1234/features/devtype");
daq.getDemodSample("/dev1234/demods/0/sample");
daq.getDIOSample("/dev1234/dios/0/input");
daq.getAuxInSample("/dev1234/auxins/0/sample");
daq.getComplex("/dev1234/imps/0/z");
daq.listNodes("/dev1234/demods", 3);
daq.get("/dev1234/demods/0/*", 4.2949673e+09);
daq.subscribe("/dev1234/demods/0/sample");
daq.getAsEvent("/dev1234/demods/0/rate");
daq.update();
daq.pollEvent(500);
daq.poll(   0.100000000, 500);
daq.unsubscribe("/dev1234/demods/0/sample");
daq.connectDevice("dev1234", "1GbE");
daq.echoDevice();
daq.sync();
daq.setComplex("/dev1234/sigouts/0/offset", new Complex(1, -2));
daq.setVector("/dev1234/awgs/0/waveform/waves/0", vector_double_4);
// Unknown command code 1073741824["/dev1234/oscs/0/freq", 1000000], 
         ["/dev1234/demods/0/order", 4], 
         ["/dev1234/awgs/0/commandtable/data", vector_uint8_8]// Unknown command code 1073741825);
daq.setDouble("/dev1234/it's \"odd\"\nnext\\line", 0.25);
daq.getString("/dev1234/it's \"odd\"\nnext\\line");
daq.disconnectDevice("dev1234");
