#ifndef METRICSBENCH_H
#define METRICSBENCH_H

// What one device's tendwell.prom weighs in a fleet's Prometheus: its bytes
// and the number of series, at 10, 100 and 1,000 programs, for the running
// service (every family written) and the stopped one.
class MetricsBench
{
public:
    static int run(int& argc, char** argv);
};

#endif
